#!/usr/bin/env bash
# Builds a host project that adds ours with add_subdirectory: only the libraries are
# built, without -Werror and without install rules, and the host's program runs.
# Then the same host asks for our install rules (LREP_INSTALL): it gets them, and
# nothing else of ours (no CPack configuration of its build).
#   tests/subproject_check.sh SOURCE_DIR BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S "$source_dir/tests/subproject" -B "$build_dir" -G Ninja -U LREP_INSTALL \
      -DLREPUTILS_SOURCE_DIR="$source_dir" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
cmake --build "$build_dir" >/dev/null

member=$("$build_dir/host_program" "$scratch/registry")
[ "$member" = "App_7/59/1234/mntdata" ] || { echo "host_program printed '$member'"; exit 1; }

# The library files keep their names inside the host's tree.
for f in lreputils/lreputils/liblreputils.so.1 lreputils/platform/libhxplatform.so.1 \
         lreputils/platform/libhxutil.so.1; do
  [ -e "$build_dir/$f" ] || { echo "missing $build_dir/$f"; exit 1; }
done
targets=$(cmake --build "$build_dir" --target help)
for unwanted in lreputil registry_test job_context_test lrep_bench; do
  if grep -q -E "^$unwanted:" <<<"$targets"; then echo "the host builds $unwanted"; exit 1; fi
done
if grep -q -- -Werror "$build_dir/compile_commands.json"; then
  echo "our code is compiled with -Werror inside the host"; exit 1
fi
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
if [ -e "$scratch/prefix" ]; then
  echo "a subproject installed files:"; find "$scratch/prefix" -type f; exit 1
fi

asked=$build_dir-install
cmake -S "$source_dir/tests/subproject" -B "$asked" -G Ninja -DLREP_INSTALL=ON \
      -DLREPUTILS_SOURCE_DIR="$source_dir" "$@" >/dev/null
cmake --build "$asked" >/dev/null
cmake --install "$asked" --prefix "$scratch/asked" >/dev/null
for f in include/lreputils/LREPUtils.h lib/liblreputils.so.1 lib/pkgconfig/lreputils.pc \
         lib/cmake/LREPUtils/LREPUtilsConfig.cmake; do
  [ -e "$scratch/asked/$f" ] || { echo "LREP_INSTALL=ON did not install $f"; exit 1; }
done
stray=$(find "$asked" -maxdepth 1 -name 'CPack*'; find "$scratch/asked" -path '*/share/doc*')
[ -z "$stray" ] || { echo "the subproject wrote more than its install rules:"; echo "$stray"; exit 1; }
echo "subproject build OK"

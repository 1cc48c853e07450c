#!/usr/bin/env bash
# Builds the libraries static (BUILD_SHARED_LIBS=OFF) in Release, installs them into
# a scratch prefix and builds outside programs against the archives, with the
# compiler of the build and, in Release, with clang: an archive holds machine code
# that any compiler links, not one compiler's intermediate code.
#   tests/static_check.sh SOURCE_DIR BUILD_DIR [CMAKE_ARGS...]
set -euo pipefail
source_dir=$1
build_dir=$2
shift 2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release \
      -DLREP_BUILD_TESTS=OFF -DLREP_BUILD_TOOL=OFF "$@" >/dev/null
cmake --build "$build_dir" >/dev/null
cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null

libdir=$(dirname "$(find "$scratch/prefix" -name liblreputils.a)")
for f in liblreputils.a libhxplatform.a libhxutil.a; do
  [ -e "$libdir/$f" ] || { echo "missing $libdir/$f"; exit 1; }
done
shared=$(find "$scratch/prefix" -name '*.so*')
[ -z "$shared" ] || { echo "a static build installed shared libraries: $shared"; exit 1; }

"$source_dir/tests/consumer/check.sh" "$scratch/consumer" "$scratch/prefix"
CXX=clang++ CMAKE_BUILD_TYPE=Release "$source_dir/tests/consumer/check.sh" "$scratch/clang" "$scratch/prefix" \
  || { echo "clang does not build a Release program against the archives"; exit 1; }
for program in "$scratch"/{consumer,clang}/{cmake-consumer/consumer,pc-consumer}; do
  if ldd "$program" | grep -q -E 'lreputils|hxplatform|hxutil'; then
    echo "$program loads a shared library of ours"; exit 1
  fi
done
echo "static build, install and consumers OK"

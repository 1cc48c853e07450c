#!/usr/bin/env bash
# Builds the outside program against an installed tree in the two ways a user
# would, and runs both builds:
#   - CMake, find_package(LREPUtils), asking for C++14 (the package raises it to 17);
#   - pkg-config (with --static when the tree holds archives only);
# and compiles each public header alone below C++17, which must stop at once with
# the headers' own message.
#   tests/consumer/check.sh SCRATCH [PREFIX]
# Without PREFIX the system's own install is used. A tree unpacked or moved after
# its install (its lreputils.pc names another prefix, which PREFIX ends with) is
# used as a user would: the rest of PREFIX becomes pkg-config's sysroot.
set -euo pipefail
scratch=$1
prefix=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$scratch"

cmake_args=()
if [ -n "$prefix" ]; then
  pc=$(find "$prefix" -name lreputils.pc -path '*/pkgconfig/*' | head -n 1)
  [ -n "$pc" ] || { echo "no lreputils.pc under $prefix"; exit 1; }
  PKG_CONFIG_PATH=$(dirname "$pc")
  export PKG_CONFIG_PATH
  pc_prefix=$(pkg-config --variable=prefix lreputils)
  if [ "$pc_prefix" != "$prefix" ]; then
    PKG_CONFIG_SYSROOT_DIR=${prefix%"$pc_prefix"}
    [ "$PKG_CONFIG_SYSROOT_DIR$pc_prefix" = "$prefix" ] \
      || { echo "$pc names the prefix $pc_prefix, which $prefix does not end with"; exit 1; }
    export PKG_CONFIG_SYSROOT_DIR
  fi
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir lreputils)
  export LD_LIBRARY_PATH
  cmake_args+=(-DCMAKE_PREFIX_PATH="$prefix")
fi
libdir=$(pkg-config --variable=libdir lreputils)

check_output() {
  local member
  member=$("$1" "$scratch/registry")
  [ "$member" = "App_7/59/1234/mntdata" ] || { echo "$1 printed '$member'"; exit 1; }
}

# A step's output is shown only when it fails: the compiler's errors say why.
quietly() {
  local output
  output=$("$@" 2>&1) || { printf '%s\n' "$output"; return 1; }
}

quietly cmake -S "$here" -B "$scratch/cmake-consumer" -G Ninja "${cmake_args[@]}"
quietly cmake --build "$scratch/cmake-consumer"
check_output "$scratch/cmake-consumer/consumer"

pc_args=(--cflags --libs)
if [ ! -e "$libdir/liblreputils.so" ]; then pc_args+=(--static); fi
# shellcheck disable=SC2046
"${CXX:-c++}" -std=c++17 "$here/consumer.cpp" -o "$scratch/pc-consumer" \
    $(pkg-config "${pc_args[@]}" lreputils)
check_output "$scratch/pc-consumer"
# HXTypes.h and version.h hold nothing that needs C++17; every other header does.
includedir=$(pkg-config --variable=includedir lreputils)
for header in "$includedir"/lreputils/*.h; do
  case $(basename "$header") in HXTypes.h | version.h) continue ;; esac
  # shellcheck disable=SC2046
  first_error=$(echo "#include <lreputils/$(basename "$header")>" \
    | "${CXX:-c++}" -std=c++14 -fsyntax-only -x c++ $(pkg-config --cflags lreputils) - 2>&1 \
    | grep -m 1 'error' || true)
  grep -q 'need C++17' <<<"$first_error" \
    || { echo "$header below C++17 gave: ${first_error:-no error}"; exit 1; }
done
echo "consumers built with find_package and pkg-config against ${prefix:-the system} run"

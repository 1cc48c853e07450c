#!/usr/bin/env bash
# Builds the outside program against an installed tree in the two ways a user
# would, and runs both builds:
#   - CMake, find_package(LREPUtils), asking for C++14 (the package raises it to 17);
#   - pkg-config (with --static when the tree holds archives only).
#   tests/consumer/check.sh SCRATCH [PREFIX]
# Without PREFIX the system's own install is used.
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

cmake -S "$here" -B "$scratch/cmake-consumer" -G Ninja "${cmake_args[@]}" >/dev/null
cmake --build "$scratch/cmake-consumer" >/dev/null
check_output "$scratch/cmake-consumer/consumer"

pc_args=(--cflags --libs)
if [ ! -e "$libdir/liblreputils.so" ]; then pc_args+=(--static); fi
# shellcheck disable=SC2046
"${CXX:-c++}" -std=c++17 "$here/consumer.cpp" -o "$scratch/pc-consumer" \
    $(pkg-config "${pc_args[@]}" lreputils)
check_output "$scratch/pc-consumer"
echo "consumers built with find_package and pkg-config against ${prefix:-the system} run"

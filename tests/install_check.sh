#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks what the libraries export,
# and builds an outside program with find_package(LREPUtils) and with pkg-config.
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
lib="$scratch/prefix/lib"
for f in liblreputils.so.1 libhxplatform.so.1 libhxutil.so.1; do
  [ -e "$lib/$f" ] || { echo "missing $lib/$f"; exit 1; }
done

# Only the job context and ReplaceSpecialCharInString leave liblreputils.
foreign=$(nm -D --defined-only -C "$lib/liblreputils.so.1" | awk '{ $1=""; $2=""; print }' \
          | sed 's/^ *//' | grep -v -E '^(LREPUtils::|ReplaceSpecialCharInString\(|typeinfo (name )?for LREPUtils)' || true)
if [ -n "$foreign" ]; then echo "liblreputils exports more than LREPUtils:"; echo "$foreign"; exit 1; fi
# The stand-ins export only their public classes.
check_exports() {
  local file=$1 pattern=$2
  local extra
  extra=$(nm -D --defined-only -C "$lib/$file" | awk '{ $1=""; $2=""; print }' | sed 's/^ *//' \
          | grep -v -E "$pattern" || true)
  if [ -n "$extra" ]; then echo "$file exports more than its public classes:"; echo "$extra"; exit 1; fi
}
check_exports libhxutil.so.1 '^((typeinfo (name )?for )?(CKoError|FXErrorUtil|FXCodeLocation|FXErrorPrivate|EvDebug|EvEvent|CError|CKoFile|CKoPath|CKoDirectory|CKoString)\b)'
check_exports libhxplatform.so.1 '^((typeinfo (name )?for )?(HXPlatformInfo|HXPlatformSettings|HXPI_Focus|HXPI_LinkClient|ClientProperties)\b)'

cmake -S "$source_dir/tests/consumer" -B "$scratch/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
member=$(LD_LIBRARY_PATH="$lib" "$scratch/consumer/consumer" "$scratch/reg")
[ "$member" = "App_7/59/1234/mntdata" ] || { echo "consumer printed '$member'"; exit 1; }

PKG_CONFIG_PATH="$lib/pkgconfig" c++ -std=c++17 "$source_dir/tests/consumer/consumer.cpp" \
    -o "$scratch/pc-consumer" $(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs lreputils)
# The operator tool with its manual page and completion, when it is built.
if [ -e "$scratch/prefix/bin/lreputil" ]; then
  for f in share/man/man1/lreputil.1 share/bash-completion/completions/lreputil; do
    [ -s "$scratch/prefix/$f" ] || { echo "missing $scratch/prefix/$f"; exit 1; }
  done
  grep -q '^\.SH "reg check"' "$scratch/prefix/share/man/man1/lreputil.1" \
    || { echo "the manual page lacks reg check"; exit 1; }
  "$scratch/prefix/bin/lreputil" --version | grep -q '^lreputil [0-9]' \
    || { echo "the installed lreputil does not run"; exit 1; }
fi
echo "install, exports and consumers OK"

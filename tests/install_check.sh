#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, checks what the libraries export
# and under which version node, and builds outside programs against the install.
#   tests/install_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build_dir=$1
source_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build_dir" --prefix "$scratch/prefix" >/dev/null
lib=$(dirname "$(find "$scratch/prefix" -name liblreputils.so.1)")
for f in liblreputils.so.1 libhxplatform.so.1 libhxutil.so.1; do
  [ -e "$lib/$f" ] || { echo "missing $lib/$f"; exit 1; }
done

# What a library exports, demangled, without the version nodes themselves.
exports() {
  nm -D --defined-only -C "$lib/$1" | awk '$2 != "A" { $1=""; $2=""; print }' | sed 's/^ *//'
}
# Only the job context and ReplaceSpecialCharInString leave liblreputils; the
# stand-ins export only their public classes.
check_exports() {
  local file=$1 pattern=$2
  local extra
  extra=$(exports "$file" | grep -v -E "$pattern" || true)
  if [ -n "$extra" ]; then echo "$file exports more than its public classes:"; echo "$extra"; exit 1; fi
}
check_exports liblreputils.so.1 '^(LREPUtils::|ReplaceSpecialCharInString\(|typeinfo (name )?for LREPUtils)'
# The system-call seam (hxos) and the log's settings (hxlog) are internal, yet
# exported so that the platform library, the tool and the tests reach the one
# instance; they carry a private version node of their own (below).
check_exports libhxutil.so.1 '^((typeinfo (name )?for |vtable for )?(CKoError|FXErrorUtil|FXCodeLocation|FXErrorPrivate|EvDebug|EvEvent|CError|CKoFile|CKoPath|CKoDirectory|CKoString|hxos::|hxlog::)\b)'
check_exports libhxplatform.so.1 '^((typeinfo (name )?for )?(HXPlatformInfo|HXRegistryAdmin|HXPlatformSettings|HXPI_Focus|HXPI_LinkClient|ClientProperties)\b)'

# Every exported symbol carries its library's version node (objdump -T: address,
# flags, section, size, version, name).
# A private node, where given, holds the symbols of the internal namespaces alone.
check_versions() {
  local file=$1 node=$2 private=${3:-}
  local outside
  outside=$(objdump -T -C "$lib/$file" | awk -v node="$node" -v private="$private" \
            'NF >= 6 && !/\*UND\*/ && !/\*ABS\*/ && /^[0-9a-f]+ / {
               n++
               internal = /(hxos|hxlog)::/
               if (private != "" && internal ? $6 != private : $6 != node) print
             }
             END { if (n < 2) print "only " n " defined symbols" }')
  if [ -n "$outside" ]; then echo "$file: symbols outside $node:"; echo "$outside"; exit 1; fi
}
check_versions liblreputils.so.1 LREPUTILS_1.0
check_versions libhxplatform.so.1 HXPLATFORM_1.0
check_versions libhxutil.so.1 HXUTIL_1.0 HXUTIL_PRIVATE

"$source_dir/tests/consumer/check.sh" "$scratch/consumer" "$scratch/prefix"
# The operator tool with its manual page and completion, when it is built.
if [ -e "$scratch/prefix/bin/lreputil" ]; then
  for f in share/man/man1/lreputil.1.gz share/bash-completion/completions/lreputil \
           share/lreputil/schema/job-show.json share/lreputil/schema/error.json; do
    [ -s "$scratch/prefix/$f" ] || { echo "missing $scratch/prefix/$f"; exit 1; }
  done
  gzip -dc "$scratch/prefix/share/man/man1/lreputil.1.gz" | grep -q '^\.B reg check' \
    || { echo "the manual page lacks reg check"; exit 1; }
  "$scratch/prefix/bin/lreputil" --version | grep -q '^lreputil [0-9]' \
    || { echo "the installed lreputil does not run"; exit 1; }
fi
echo "install, exports, symbol versions and consumers OK"

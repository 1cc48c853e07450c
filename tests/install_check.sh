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
version_h=$scratch/prefix/include/lreputils/version.h
major=$(sed -n 's/^#define LREPUTILS_VERSION_MAJOR //p' "$version_h")
minor=$(sed -n 's/^#define LREPUTILS_VERSION_MINOR //p' "$version_h")
lib=$(dirname "$(find "$scratch/prefix" -name "liblreputils.so.$major")")
for f in liblreputils.so.$major libhxplatform.so.$major libhxutil.so.$major; do
  [ -e "$lib/$f" ] || { echo "missing $lib/$f"; exit 1; }
done

# Nothing of a distribution's packaging (its copyright or changelog files) comes
# with the generic install.
docs=$(find "$scratch/prefix" -path '*/share/doc*' -print)
[ -z "$docs" ] || { echo "the install lays down documentation:"; echo "$docs"; exit 1; }
# lreputils.pc names the install prefix, normalised: pkg-config passes its paths on
# as they are, so that a compiler sees the directories it knows.
pc=$(find "$scratch/prefix" -name lreputils.pc)
pc_flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs lreputils)
pc_flags=${pc_flags% }
[ "$pc_flags" = "-I$scratch/prefix/include -L$lib -llreputils -lhxplatform -lhxutil" ] \
  || { echo "lreputils.pc gives: $pc_flags"; exit 1; }

# What a library exports, demangled, without the version nodes themselves.
exports() {
  nm -D --defined-only -C "$lib/$1" | awk '$2 != "A" { $1=""; $2=""; print }' | sed 's/^ *//'
}
# Only the job context and ReplaceSpecialCharInString leave liblreputils, and the
# rules its operator tool shares with it (lrep::, under a private node of their
# own); the stand-ins export only their public classes.
check_exports() {
  local file=$1 pattern=$2
  local extra
  extra=$(exports "$file" | grep -v -E "$pattern" || true)
  if [ -n "$extra" ]; then echo "$file exports more than its public classes:"; echo "$extra"; exit 1; fi
}
check_exports "liblreputils.so.$major" '^(LREPUtils::|ReplaceSpecialCharInString\(|typeinfo (name )?for LREPUtils|lrep::)'
# The system-call seam (hxos) and the log's settings (hxlog) are internal, yet
# exported so that the platform library, the tool and the tests reach the one
# instance; they carry a private version node of their own (below).
check_exports "libhxutil.so.$major" '^((typeinfo (name )?for |vtable for )?(CKoError|FXErrorUtil|FXCodeLocation|EvDebug|EvEvent|CError|CKoFile|CKoPath|CKoDirectory|CKoString|hxos::|hxlog::)\b)'
check_exports "libhxplatform.so.$major" '^((typeinfo (name )?for )?(HXPlatformInfo|HXRegistryAdmin|HXPlatformSettings|HXPI_Focus|HXPI_LinkClient|ClientProperties)\b)'

# Every exported symbol carries a version node of its library (objdump -T: address,
# flags, section, size, version, name): a public one PREFIX_<major>.<minor>, named
# after the release that added it (no later than this one); the seam, log and
# tool-rule internals the private node alone, which holds nothing else.
check_versions() {
  local file=$1 prefix=$2 private=${3:-}
  local wrong
  wrong=$(objdump -T -C "$lib/$file" | awk -v prefix="$prefix" -v major="$major" -v minor="$minor" \
            -v private="$private" \
          'NF >= 6 && !/\*UND\*/ && /^[0-9a-f]+ / {
             node = $6
             if ($7 == node) next   # the definition of the node itself
             n++
             if (/ (hxos|hxlog|lrep)::/) { if (node != private) print; next }
             split(node, part, "_")
             if (part[1] != prefix || part[2] !~ "^" major "\\.[0-9]+$" || substr(part[2], length(major) + 2) + 0 > minor) print
           }
           END { if (n < 2) print "only " n " defined symbols" }')
  if [ -n "$wrong" ]; then echo "$file: symbols outside the nodes they belong to:"; echo "$wrong"; exit 1; fi
}
check_versions "liblreputils.so.$major" LREPUTILS LREPUTILS_PRIVATE
check_versions "libhxplatform.so.$major" HXPLATFORM
check_versions "libhxutil.so.$major" HXUTIL HXUTIL_PRIVATE

"$source_dir/tests/consumer/check.sh" "$scratch/consumer" "$scratch/prefix"
# The operator tool with its manual page and completion, when it is built.
if [ -e "$scratch/prefix/bin/lreputil" ]; then
  for f in share/man/man1/lreputil.1.gz share/bash-completion/completions/lreputil \
           share/lreputil/schema/job-show.json share/lreputil/schema/error.json; do
    [ -s "$scratch/prefix/$f" ] || { echo "missing $scratch/prefix/$f"; exit 1; }
  done
  gzip -dc "$scratch/prefix/share/man/man1/lreputil.1.gz" | grep -q '^\.B reg check' \
    || { echo "the manual page lacks reg check"; exit 1; }
  # It finds the libraries beside it, unless the build is for /usr (a package),
  # where the loader finds them without help.
  tool_env=()
  if grep -q -x 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build_dir/CMakeCache.txt"; then
    tool_env=(LD_LIBRARY_PATH="$lib")
  fi
  env "${tool_env[@]}" "$scratch/prefix/bin/lreputil" --version | grep -q '^lreputil [0-9]' \
    || { echo "the installed lreputil does not run"; exit 1; }
fi
echo "install, exports, symbol versions and consumers OK"

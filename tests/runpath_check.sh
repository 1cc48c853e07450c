#!/usr/bin/env bash
# Nothing of the build tree loads a library from the working directory:
#   - every RUNPATH (or RPATH) entry of every program and library of the build tree
#     names a directory by itself, absolute or from $ORIGIN: an empty entry is the
#     working directory, a relative one a path below it;
#   - the tool, run from a directory that holds a planted library under the name of
#     each library that it or our libraries need, runs as usual and none of the
#     planted constructors leaves its mark.
#   tests/runpath_check.sh TOOL LIBRARY_DIR
set -euo pipefail
tool=$1
library_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

mapfile -t elves < <(find "$(dirname "$tool")" "$library_dir" -type f \
                     -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print | sort -u)
[ ${#elves[@]} -ge 4 ] || fail "expected the tool and three libraries, found: ${elves[*]}"
for elf in "${elves[@]}"; do
  readelf -d "$elf" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p' | tr ':' '\n' \
    | while IFS= read -r entry; do
        case $entry in
          /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
          *) fail "$elf: RUNPATH entry '$entry' is relative to the working directory:"$'\n'"$(readelf -d "$elf" | grep PATH)" ;;
        esac
      done
done

mark=$scratch/planted-library-loaded
printf '#include <fcntl.h>\n#include <unistd.h>\n__attribute__((constructor)) static void Mark() { close(open("%s", O_CREAT | O_WRONLY, 0600)); }\n' \
  "$mark" >"$scratch/plant.c"
"${CC:-cc}" -shared -fPIC "$scratch/plant.c" -o "$scratch/plant.so"
mkdir "$scratch/cwd"
for needed in $(for elf in "$tool" "$library_dir"/lib*.so.*; do
                  readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'
                done | sort -u); do
  cp "$scratch/plant.so" "$scratch/cwd/$needed"
done
[ -e "$scratch/cwd/libhxplatform.so.1" ] && [ -e "$scratch/cwd/liblreputils.so.1" ] \
  || fail "the tool needs neither libhxplatform.so.1 nor liblreputils.so.1: $(ls "$scratch/cwd")"
version=$(cd "$scratch/cwd" && "$tool" --version 2>&1) \
  || fail "lreputil failed from the planted directory: $(tail -n 3 <<<"$version")"
grep -q '^lreputil [0-9]' <<<"$version" || fail "lreputil --version printed: $version"
[ ! -e "$mark" ] || fail "a library planted in the working directory was loaded"
echo "no RUNPATH entry names the working directory; no planted library loaded"

#!/usr/bin/env bash
# The ABI process on a scratch copy of the source (kept in WORK_DIR, so that a second
# run builds incrementally): the baseline in abi/ comes out of this checkout byte for
# byte, and changes planted in the copy are classified as they should be, with the
# version (and version node, SONAME and package name) each one needs.
#   tests/abi_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
copy=$2/source
fail() { echo "$*"; exit 1; }

# The copy: this checkout's files with their times, under git of its own so that
# each case starts from them again; its libraries build in $copy/build/abi.
find "$copy" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} + 2>/dev/null || true
"$source_dir/scripts/copy-source" "$copy"
git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=abi-check -c user.email=abi-check@localhost commit -q -m source
version=$(sed -n 's/^project(LREPUtils VERSION \([0-9.]*\) .*/\1/p' "$copy/CMakeLists.txt")
major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}
next_minor=$major.$((minor + 1)).0
next_major=$((major + 1)).0.0

# abi-update from this checkout writes the baseline that abi/ holds.
(cd "$copy" && scripts/abi-update >/dev/null) || fail "abi-update failed on the unchanged source"
git -C "$copy" diff --quiet -- abi || fail "abi/ is not what abi-update writes here:
$(git -C "$copy" diff --stat -- abi)"
# The private node (the seam and log internals) is no part of it.
private=$(grep -l -E '_PRIVATE|hxos|hxlog' "$copy"/abi/*.abi || true)
[ -z "$private" ] || fail "the baseline holds private symbols or types: $private"

# --- Planted changes ---------------------------------------------------------
set_version() { sed -i "s/^project(LREPUtils VERSION [0-9.]*/project(LREPUtils VERSION $1/" "$copy/CMakeLists.txt"; }
# A new function of libhxutil, exported under NODE.
add_function() {
  local node=$1
  printf '#pragma once\n#include <lreputils/HXExport.h>\nHX_EXPORT int PlantedAddition(int value);\n' \
    >"$copy/platform/util/include/lreputils/Planted.h"
  printf '#include <lreputils/Planted.h>\nint PlantedAddition(int value) { return value + 1; }\n' \
    >"$copy/platform/util/Planted.cpp"
  echo 'target_sources(lreputils_hxutil PRIVATE util/Planted.cpp)' >>"$copy/platform/CMakeLists.txt"
  if grep -q "^$node {" "$copy/cmake/hxutil.map"; then   # the first node: HXUTIL_<major>.0
    sed -i "0,/extern \"C++\" {/s//extern \"C++\" {\n      \"PlantedAddition(int)\";/" "$copy/cmake/hxutil.map"
  else
    printf '%s {\n  global:\n    extern "C++" { "PlantedAddition(int)"; };\n} HXUTIL_%s.0;\n' \
      "$node" "$major" >>"$copy/cmake/hxutil.map"
  fi
}
add_field() {
  sed -i 's/^    std::string m_sVolumeDISKClusGUID;/&\n    int m_planted;/' "$copy/lreputils/include/lreputils/LREPUtils.h"
}
# A released function no longer exported (an exact local name beats the pattern).
remove_function() {
  sed -i '0,/  local: \*;/s//  local: extern "C++" { "CKoPath::Exists(char const*)"; }; *;/' \
    "$copy/cmake/hxutil.map"
}
# The newest node's symbols moved to a node of the next minor version.
move_node() {
  local last
  last=$(grep -o '^HXPLATFORM_[0-9.]*' "$copy/cmake/hxplatform.map" | tail -n 1)
  sed -i "s/^$last {/HXPLATFORM_$major.$((minor + 1)) {/" "$copy/cmake/hxplatform.map"
}
# What a new SONAME needs besides the major version: each library's public nodes
# folded into one node of the new major version, and the runtime package renamed.
rename_package() {
  sed -i "s/^Package: liblreputils$major\$/Package: liblreputils$((major + 1))/" "$copy/debian/control"
}
fold_nodes() {
  python3 - "$((major + 1))" "$copy"/cmake/*.map <<'EOF'
import re, sys
major = sys.argv[1]
for path in sys.argv[2:]:
    text = open(path).read()
    nodes = re.findall(r"^([\w.]+) \{\n(.*?)^\}(?: [\w.]+)?;", text, re.M | re.S)
    public = [body for name, body in nodes if not name.endswith("_PRIVATE")]
    node = nodes[0][0].rsplit("_", 1)[0] + f"_{major}.0"
    names = [n for body in public for n in re.findall(r'extern "C\+\+" \{\n?(.*?)\n?\s*\};', body, re.S)]
    out = f'{node} {{\n  global:\n    extern "C++" {{\n' + "\n".join(names) + "\n    };\n  local: *;\n};\n"
    out += "".join(f"{name} {{\n{body}}} {node};\n" for name, body in nodes if name.endswith("_PRIVATE"))
    open(path, "w").write(out)
EOF
}

# One case: reset the copy, plant, set the version, run abi-check; its status and the
# words its verdict must hold.
run_case() {
  local title=$1 plant=$2 case_version=$3 expected=$4
  shift 4
  git -C "$copy" checkout -q -- . && git -C "$copy" clean -q -f -d
  eval "$plant"
  set_version "$case_version"
  local output status=0
  output=$(cd "$copy" && scripts/abi-check 2>&1) || status=$?
  local verdict
  verdict=$([ $status -eq 0 ] && echo passes || echo fails)
  [ "$verdict" = "$expected" ] || fail "$title: abi-check $verdict, expected it $expected:
$output"
  local word
  for word in "$@"; do
    grep -q -F -- "$word" <<<"$output" || fail "$title: abi-check does not say '$word':
$output"
  done
  echo "ok: $title"
}
run_case "no change, the next patch version" ":" "$major.$minor.1" passes "no change"
run_case "an addition without a new minor version" "add_function HXUTIL_$major.$((minor + 1))" \
  "$version" fails "libhxutil: addition" "an addition needs a new minor version"
run_case "an addition under a new node in the next minor version" \
  "add_function HXUTIL_$major.$((minor + 1))" "$next_minor" passes "libhxutil: addition" \
  "PlantedAddition(int)"
run_case "an addition left in a released node" "add_function HXUTIL_$major.0" "$next_minor" \
  fails "libhxutil: addition" "added symbols outside the new node HXUTIL_$major.$((minor + 1))"
run_case "a data member added to LREPUtils" add_field "$next_minor" fails \
  "liblreputils: incompatible" "type size changed" "an incompatible change needs a new SONAME"
run_case "a function no longer exported" remove_function "$next_minor" fails \
  "libhxutil: incompatible" "CKoPath::Exists" "an incompatible change needs a new SONAME"
run_case "released symbols moved to a new node" move_node "$next_minor" fails \
  "libhxplatform: incompatible" "moved to another version node"
run_case "a new SONAME without a renamed package" "add_field; fold_nodes" "$next_major" fails \
  "liblreputils: incompatible" "debian/control has liblreputils$major"
run_case "a data member added, with a new SONAME" "add_field; fold_nodes; rename_package" \
  "$next_major" passes \
  "liblreputils: incompatible" "incompatible change"

# The baseline takes no change that abi-check refuses: abi-update leaves it as it is.
git -C "$copy" checkout -q -- . && git -C "$copy" clean -q -f -d
add_field
set_version "$next_minor"
if (cd "$copy" && scripts/abi-update >/dev/null 2>&1); then
  fail "abi-update took a data member added to LREPUtils into the baseline"
fi
git -C "$copy" diff --quiet -- abi || fail "a refused abi-update changed abi/"
echo "ok: abi-update refuses an incompatible change without a new SONAME"
echo "ABI baseline and classification OK"

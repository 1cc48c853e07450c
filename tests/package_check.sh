#!/usr/bin/env bash
# Builds the Debian packages with scripts/package (a /usr build with the multiarch
# library directory), then, without installing anything system-wide:
#   - installs that build into a scratch prefix and builds consumers against it;
#   - unpacks each package, checks what it holds and what it depends on;
#   - builds consumers against the unpacked tree and runs the unpacked tool.
#   tests/package_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
multiarch=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)

mapfile -t debs < <("$source_dir/scripts/package" "$build_dir" | grep '\.deb$')
[ ${#debs[@]} -eq 3 ] || fail "expected three packages: ${debs[*]}"

# The install with a multiarch library directory.
cmake --install "$build_dir" --prefix "$scratch/multiarch" >/dev/null
[ -e "$scratch/multiarch/$multiarch/liblreputils.so.1" ] || fail "no library in $multiarch"
"$source_dir/tests/consumer/check.sh" "$scratch/multiarch-consumer" "$scratch/multiarch"

major=$(sed -n 's/^#define LREPUTILS_VERSION_MAJOR //p' \
        "$scratch/multiarch/include/lreputils/version.h")
runtime=liblreputils$major
deb_of() {
  local deb
  for deb in "${debs[@]}"; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "$1" ]; then echo "$deb"; return; fi
  done
  fail "no package $1"
}
# A package holds every required file and nothing outside its allowed paths.
check_contents() {
  local package=$1 allowed=$2
  shift 2
  local files required
  files=$(dpkg-deb -c "$(deb_of "$package")" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')
  for required in "$@" "usr/share/doc/$package/copyright" \
                  "usr/share/doc/$package/changelog.Debian.gz"; do
    grep -q -x -F "$required" <<<"$files" || fail "$package lacks $required"
  done
  local stray
  stray=$(grep -v -E "^($allowed|usr/share/doc/$package/.*)\$" <<<"$files" || true)
  [ -z "$stray" ] || fail "$package holds more than it should:"$'\n'"$stray"
}
runtime_libs=()
dev_links=()
for l in liblreputils libhxplatform libhxutil; do
  runtime_libs+=("usr/$multiarch/$l.so.$major")
  dev_links+=("usr/$multiarch/$l.so")
done
check_contents "$runtime" "usr/$multiarch/lib(lreputils|hxplatform|hxutil)\.so\.$major(\.[0-9.]+)?" \
    "${runtime_libs[@]}"
check_contents liblreputils-dev \
    "usr/include/lreputils/[A-Za-z_]+\.h|usr/$multiarch/lib(lreputils|hxplatform|hxutil)\.so|usr/$multiarch/cmake/LREPUtils/[A-Za-z-]+\.cmake|usr/$multiarch/pkgconfig/lreputils\.pc" \
    usr/include/lreputils/LREPUtils.h usr/include/lreputils/version.h \
    usr/include/lreputils/HXPlatformSettings.h "${dev_links[@]}" \
    "usr/$multiarch/cmake/LREPUtils/LREPUtilsConfig.cmake" "usr/$multiarch/pkgconfig/lreputils.pc"
# The tool's documentation and output schemas go with it once the build installs any.
mapfile -t tool_docs < <(cd "$scratch/multiarch" \
  && find share/man share/bash-completion share/lreputil -type f \
       \( -name 'lreputil*' -o -name '*.json' \) 2>/dev/null | sed 's|^|usr/|')
check_contents lreputil \
    "usr/bin/lreputil|usr/share/man/man1/lreputil\.1\.gz|usr/share/bash-completion/completions/lreputil|usr/share/lreputil/schema/[a-z-]+\.json" \
    usr/bin/lreputil "${tool_docs[@]}"

# Dependencies: the development files and the tool need exactly this build of the
# libraries; the library package declares its libraries for dpkg-shlibdeps.
version=$(dpkg-deb -f "$(deb_of "$runtime")" Version)
for package in liblreputils-dev lreputil; do
  depends=$(dpkg-deb -f "$(deb_of "$package")" Depends)
  grep -q -F "$runtime (= $version)" <<<"$depends" || fail "$package depends on: $depends"
done
grep -q 'libc6' <<<"$(dpkg-deb -f "$(deb_of "$runtime")" Depends)" || fail "$runtime lacks libc6"
dpkg-deb -e "$(deb_of "$runtime")" "$scratch/control"
for l in liblreputils libhxplatform libhxutil; do
  grep -q -x -F "$l $major $runtime (>= $version)" "$scratch/control/shlibs" \
    || fail "shlibs lacks $l: $(cat "$scratch/control/shlibs")"
done
grep -q -x 'activate-noawait ldconfig' "$scratch/control/triggers" || fail "no ldconfig trigger"

# The unpacked packages, used as a tree of their own.
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$scratch/unpacked"; done
"$source_dir/tests/consumer/check.sh" "$scratch/unpacked-consumer" "$scratch/unpacked/usr"
LD_LIBRARY_PATH="$scratch/unpacked/usr/$multiarch" "$scratch/unpacked/usr/bin/lreputil" --help \
  | grep -q -i usage || fail "the packaged lreputil --help printed no usage"
if readelf -d "$scratch/unpacked/usr/bin/lreputil" | grep -q -E 'RPATH|RUNPATH'; then
  fail "the packaged tool carries a RUNPATH"
fi
echo "multiarch install, packages and consumers OK"

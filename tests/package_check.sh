#!/usr/bin/env bash
# Builds the Debian packages with scripts/package (dpkg-buildpackage from debian/,
# without the upstream tests) into BUILD_DIR, then checks them without installing
# anything system-wide:
#   - which packages, their versions and Multi-Arch fields, what each holds;
#   - dependencies, shlibs, the ldconfig trigger without maintainer scripts;
#   - hardening: on every ELF file (hardening-check) and every compile and link
#     line of the build (blhc); debug symbols of every ELF file in a -dbgsym package;
#   - the dependency that the symbols file gives a program built against the
#     packages: the release of the newest version node it uses;
#   - consumers built against the unpacked packages, and the unpacked tool.
#   tests/package_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The suite has run in the developer's build before this test (scripts/test): the
# package build does not run it again.
mapfile -t debs < <(DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$source_dir/scripts/package" \
                    "$build_dir" | grep '\.deb$')
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
project_version=$(sed -n 's/^project(LREPUtils VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ "${version%-*}" = "$project_version" ] \
  || fail "debian/changelog is at $version, the project at $project_version"
major=${project_version%%.*}
runtime=liblreputils$major

deb_of() {
  local deb
  for deb in "${debs[@]}"; do
    if [ "$(dpkg-deb -f "$deb" Package)" = "$1" ]; then echo "$deb"; return; fi
  done
  fail "no package $1 among: ${debs[*]}"
}
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

# The packages, one build: the runtime package is named after the SONAME; the
# libraries and their development files can be installed for several architectures
# at once, the tool for one.
packages=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Package; done | sort | xargs)
expected=$(printf '%s\n' "$runtime" "$runtime-dbgsym" liblreputils-dev lreputil lreputil-dbgsym \
           | sort | xargs)
[ "$packages" = "$expected" ] || fail "packages built: $packages; expected: $expected"
while read -r package multi_arch; do
  [ "$(field "$package" Version)" = "$version" ] || fail "$package is not at $version"
  [ "$(field "$package" Multi-Arch)" = "$multi_arch" ] \
    || fail "$package: Multi-Arch '$(field "$package" Multi-Arch)', expected '$multi_arch'"
done <<EOF
$runtime same
liblreputils-dev same
lreputil foreign
EOF

# What each package holds: every required file and nothing outside its paths.
check_contents() {
  local package=$1 allowed=$2
  shift 2
  local files required stray
  files=$(dpkg-deb -c "$(deb_of "$package")" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||')
  for required in "$@" "usr/share/doc/$package/copyright" \
                  "usr/share/doc/$package/changelog.Debian.gz"; do
    grep -q -x -F "$required" <<<"$files" || fail "$package lacks $required"
  done
  stray=$(grep -v -E "^($allowed|usr/share/doc/$package/(copyright|changelog\.Debian\.gz))\$" \
          <<<"$files" || true)
  [ -z "$stray" ] || fail "$package holds more than it should:"$'\n'"$stray"
}
libs="lib(lreputils|hxplatform|hxutil)"
check_contents "$runtime" "usr/lib/$multiarch/$libs\.so\.$major(\.[0-9.]+)?" \
    "usr/lib/$multiarch/liblreputils.so.$major" "usr/lib/$multiarch/libhxplatform.so.$major" \
    "usr/lib/$multiarch/libhxutil.so.$major"
check_contents liblreputils-dev \
    "usr/include/lreputils/[A-Za-z_]+\.h|usr/lib/$multiarch/$libs\.so|usr/lib/$multiarch/cmake/LREPUtils/[A-Za-z-]+\.cmake|usr/lib/$multiarch/pkgconfig/lreputils\.pc" \
    usr/include/lreputils/LREPUtils.h usr/include/lreputils/version.h \
    usr/include/lreputils/HXPlatformSettings.h "usr/lib/$multiarch/liblreputils.so" \
    "usr/lib/$multiarch/cmake/LREPUtils/LREPUtilsConfig.cmake" "usr/lib/$multiarch/pkgconfig/lreputils.pc"
# The tool with its manual page, completion, the schemas of its JSON output, the
# metrics timer and the alert rules, their tests and the dashboard, and the Ansible
# collection where Debian's ansible finds collections.
mapfile -t schemas < <(cd "$source_dir/tools/lreputil/schema" && ls -- *.json \
                       | sed 's|^|usr/share/lreputil/schema/|')
collection=usr/share/ansible/collections/ansible_collections/lrep/lreputil
mapfile -t collection_files < <(cd "$source_dir/ansible/ansible_collections/lrep/lreputil" \
                                && find . -type f -not -path '*/__pycache__/*' | sed "s|^\.|$collection|")
check_contents lreputil \
    "usr/bin/lreputil|usr/share/man/man1/lreputil\.1\.gz|usr/share/bash-completion/completions/lreputil|usr/share/lreputil/schema/[a-z-]+\.json|lib/systemd/system/lreputil-metrics\.(service|timer)|usr/share/lreputil/prometheus/lreputil[a-z.-]+|$collection/[A-Za-z_./-]+" \
    usr/bin/lreputil usr/share/man/man1/lreputil.1.gz usr/share/bash-completion/completions/lreputil \
    "${schemas[@]}" "${collection_files[@]}" \
    lib/systemd/system/lreputil-metrics.service lib/systemd/system/lreputil-metrics.timer \
    usr/share/lreputil/prometheus/lreputil.rules.yml usr/share/lreputil/prometheus/lreputil.rules.test.yml \
    usr/share/lreputil/prometheus/lreputil-dashboard.json

# Dependencies: the development files and the tool (which uses the private version
# node) need this very build of the libraries.
for package in liblreputils-dev lreputil; do
  grep -q -F "$runtime (= $version)" <<<"$(field "$package" Depends)" \
    || fail "$package depends on: $(field "$package" Depends)"
done
grep -q 'libc6' <<<"$(field "$runtime" Depends)" || fail "$runtime does not depend on libc6"
# The library package declares its libraries and has dpkg run ldconfig through its
# trigger, with no maintainer script of its own.
dpkg-deb -e "$(deb_of "$runtime")" "$scratch/control"
for l in liblreputils libhxplatform libhxutil; do
  grep -q -x -F "$l $major $runtime (>= ${version%-*})" "$scratch/control/shlibs" \
    || fail "shlibs lacks $l: $(cat "$scratch/control/shlibs")"
  grep -q -x -F "$l.so.$major $runtime #MINVER#" "$scratch/control/symbols" \
    || fail "the symbols file lacks $l.so.$major"
done
grep -q -x 'activate-noawait ldconfig' "$scratch/control/triggers" || fail "no ldconfig trigger"
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "$runtime has a maintainer script: $script"
done

for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$scratch/unpacked"; done
root=$scratch/unpacked

# Hardening of every ELF file: PIE (programs), stack protector, read-only
# relocations and immediate binding. Fortified calls are where the compiler cannot
# prove a call in bounds, which libhxplatform never needs; blhc shows that every
# compile line asked for them, and the rest of the flags, and every link line too.
mapfile -t elves < <(find "$root/usr/bin" "$root/usr/lib/$multiarch" -type f \
                     -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print)
[ ${#elves[@]} -eq 4 ] || fail "expected four ELF files: ${elves[*]}"
for elf in "${elves[@]}"; do
  hardening-check --nocfprotection --nofortify "$elf" >"$scratch/hardening" \
    || fail "$(cat "$scratch/hardening")"
  # Debug symbols: stripped here, complete in the -dbgsym package by build id.
  ! readelf -S "$elf" | grep -q '\.debug_info' || fail "$elf is not stripped"
  build_id=$(readelf -n "$elf" | sed -n 's/^ *Build ID: //p')
  debug=$root/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  [ -e "$debug" ] || fail "no debug symbols for $elf (build id $build_id)"
done
blhc --all "$build_dir/build.log" >"$scratch/blhc" || fail "blhc on the build log:"$'\n'"$(cat "$scratch/blhc")"

# The dependency that dpkg-shlibdeps derives from the symbols file for programs built
# against the packages: the release that added the newest version node they use.
shlibdeps=$scratch/shlibdeps
mkdir -p "$shlibdeps/debian/$runtime/DEBIAN" "$shlibdeps/debian/consumer/DEBIAN" \
         "$shlibdeps/debian/consumer/usr/bin"
cp -a "$root/usr" "$shlibdeps/debian/$runtime/"
cp "$scratch/control/symbols" "$shlibdeps/debian/$runtime/DEBIAN/"
printf 'Source: consumer\n\nPackage: consumer\nArchitecture: any\n' >"$shlibdeps/debian/control"
cat >"$scratch/admin.cpp" <<'EOF'
#include <lreputils/HXRegistryAdmin.h>
int main() { std::string path; return HXRegistryAdmin::ResolveKey("~A/B", &path).IsError(); }
EOF
while read -r program source minimum; do
  "${CXX:-c++}" -std=c++17 -I"$root/usr/include" "$source" -o "$shlibdeps/debian/consumer/usr/bin/$program" \
      -L"$root/usr/lib/$multiarch" -llreputils -lhxplatform -lhxutil
  depends=$(cd "$shlibdeps" && dpkg-shlibdeps -O -S"debian/$runtime" "debian/consumer/usr/bin/$program")
  grep -q -F "$runtime (>= $minimum)" <<<"$depends" \
    || fail "a program using $source gets $depends, expected $runtime (>= $minimum)"
done <<EOF
job-context $source_dir/tests/consumer/consumer.cpp 1.0.0
administration $scratch/admin.cpp 1.2.0
EOF

# The unpacked packages, used as a tree of their own: lreputils.pc names /usr.
grep -q -x 'prefix=/usr' "$root/usr/lib/$multiarch/pkgconfig/lreputils.pc" \
  || fail "lreputils.pc: $(head -n 3 "$root/usr/lib/$multiarch/pkgconfig/lreputils.pc")"
"$source_dir/tests/consumer/check.sh" "$scratch/unpacked-consumer" "$root/usr"
LD_LIBRARY_PATH="$root/usr/lib/$multiarch" "$root/usr/bin/lreputil" --help | grep -q -i usage \
  || fail "the packaged lreputil --help printed no usage"
if readelf -d "$root/usr/bin/lreputil" | grep -q -E 'RPATH|RUNPATH'; then
  fail "the packaged tool carries a RUNPATH"
fi
echo "packages, hardening, debug symbols, dependencies and consumers OK"

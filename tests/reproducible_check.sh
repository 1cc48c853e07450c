#!/usr/bin/env bash
# Builds the Debian packages a second time, in another directory and with another
# umask, time zone and locale, and compares them with those of a first build
# (package_check's): every .deb must be the same byte for byte. Tells which files of
# a package differ when one does not.
#   tests/reproducible_check.sh SOURCE_DIR FIRST_BUILD_DIR SECOND_BUILD_DIR
set -euo pipefail
source_dir=$1
first=$2
second=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mapfile -t debs < <(cd "$first" && ls -- *.deb)
[ ${#debs[@]} -gt 0 ] || { echo "no packages in $first"; exit 1; }
# package_check has run the suite already; the packages are built without it.
(umask 0002 && TZ=Pacific/Chatham LC_ALL=C.UTF-8 LANG=C.UTF-8 \
   DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" "$source_dir/scripts/package" "$second") >/dev/null

differ=0
for deb in "${debs[@]}"; do
  cmp -s "$first/$deb" "$second/$deb" && continue
  differ=1
  echo "$deb differs between $first and $second:"
  for side in first second; do
    dir=$scratch/$side/$deb
    mkdir -p "$dir"
    dpkg-deb -R "${!side}/$deb" "$dir" 2>/dev/null || echo "  missing from $side build"
  done
  diff -r -q "$scratch/first/$deb" "$scratch/second/$deb" | sed 's/^/  /' || true
done
[ $differ -eq 0 ] || exit 1
echo "${#debs[@]} packages the same from two build directories"

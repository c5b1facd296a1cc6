#!/bin/bash
# What apt, dpkg and lintian see in the package the fixture built: lintian without errors, a size an
# administrator accepts, the private library in the program's own folder and found through the run
# path, no ldconfig calls, and a changelog that names the package's version.
# Usage: check_package.sh <folder holding the package> [sanitized]
# "sanitized": the package holds a sanitizer build (CI's only build), several times the size of the
# release build, so the size limit is left to a normal build; every other check applies.
set -euo pipefail
debs=("$1"/vexooffice_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "expected exactly one package in $1: ${debs[*]}"; exit 1; }
deb=${debs[0]}
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

echo "== lintian $deb"
lintian --version
lintian --fail-on error --info "$deb" || fail "lintian reports errors (lines starting with E:)"

echo "== size"
if [[ ${2:-} == sanitized ]]; then
    readonly limit_kib=$((400 * 1024))
    echo "a sanitizer build: the 50 MiB limit of the release package is checked in a normal build"
else
    readonly limit_kib=$((50 * 1024))
fi
installed_kib=$(dpkg-deb -f "$deb" Installed-Size)
contents_kib=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '{sum += $3} END {printf "%d", sum / 1024}')
echo "Installed-Size ${installed_kib} KiB, files ${contents_kib} KiB, package $(($(stat -c %s "$deb") / 1024)) KiB"
((installed_kib < limit_kib)) || fail "Installed-Size ${installed_kib} KiB is not under ${limit_kib} KiB"
((contents_kib < limit_kib)) || fail "the files take ${contents_kib} KiB, not under ${limit_kib} KiB"

echo "== files"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t)
echo "$files"
# The program's own folder in the multiarch library folder; the folders above it are only named.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
own=./usr/lib/$multiarch/vexooffice/
foreign=$(grep -E '^\./usr/lib/.' <<<"$files" | grep -vxF -e ./usr/lib/$multiarch/ | grep -vF "$own" || true)
[[ -z $foreign ]] || fail "files in the system's library folders: $foreign"
for needed in ./usr/bin/vexooffice ./usr/bin/vexooffice-app "${own}libApp.so" \
    ./usr/share/doc/vexooffice/copyright ./usr/share/doc/vexooffice/changelog.gz \
    ./usr/share/man/man1/vexooffice.1.gz ./usr/share/man/man1/vexooffice-app.1.gz \
    ./usr/share/applications/vexooffice.desktop ./usr/share/applications/vexooffice-url-handler.desktop; do
    grep -qxF "$needed" <<<"$files" || fail "$needed is missing"
done

echo "== control"
control=$(mktemp -d)
unpacked=$(mktemp -d)
trap 'rm -rf "$control" "$unpacked"' EXIT
dpkg-deb -e "$deb" "$control"
cat "$control/control"
if grep -rl ldconfig "$control" >/dev/null; then
    fail "maintainer scripts or triggers call ldconfig: $(grep -rl ldconfig "$control")"
fi

echo "== run path"
dpkg-deb -x "$deb" "$unpacked"
app_libs=$(ldd "$unpacked/usr/bin/vexooffice-app")
resolved=$(awk '$1 == "libApp.so" && $2 == "=>" {print $3}' <<<"$app_libs")
echo "libApp.so => ${resolved:-not linked}"
[[ -n $resolved && $(realpath "$resolved") == "$unpacked/usr/lib/$multiarch/vexooffice/libApp.so" ]] ||
    fail "vexooffice-app does not find libApp.so in the package's own folder"
if grep -q 'not found' <<<"$app_libs"; then
    fail "libraries vexooffice-app does not find: $(grep 'not found' <<<"$app_libs")"
fi

echo "== changelog"
version=$(dpkg-deb -f "$deb" Version)
latest=$(zcat "$unpacked/usr/share/doc/vexooffice/changelog.gz" | head -n 1)
echo "$latest"
[[ $latest == "vexooffice ($version) "* ]] ||
    fail "the changelog's latest entry is not for version $version (packaging/changelog needs an entry)"

exit $failed

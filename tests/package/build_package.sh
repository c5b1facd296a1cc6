#!/bin/sh
# Builds the Debian package of a build folder with cpack, as the README says, into a folder of its own.
# Usage: build_package.sh <cpack> <build folder> <output folder>
set -eu
cpack=$1
build=$2
out=$3
rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
# The staging copy is as large as the package's contents and nothing reads it again.
rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb

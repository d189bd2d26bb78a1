#!/usr/bin/env bash
# Builds everything a user needs, from a fresh clone:
#   dist/  the five module files and the release package
#          qym-math-<version>-win32.zip (module files, guide, licence,
#          SHA256SUMS), all for 32-bit Windows;
#   bin/   qymhost for Linux and qymhost.exe, the Windows build that it runs
#          under Wine for the .sem files.
# Installs the missing Debian packages first when run as root (otherwise
# names them and stops). Each module file's link prints its size report.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-toolchain.sh

echo "Building the module files, the release package and qymhost.exe (build/windows)"
cmake --preset windows >/dev/null
# Linking each module checks its exports and imports; a failure stops here.
cmake --build --preset windows --target qym_package qymhost
echo "Building qymhost (build/linux64)"
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target qymhost

# The package's folder holds exactly the module files it was made of.
package_folders=(build/windows/package/qym-math-*)
mkdir -p dist bin
cp "${package_folders[0]}"/*.sem dist/
cp "build/windows/dist/${package_folders[0]##*/}-win32.zip" dist/
cp build/linux64/bin/qymhost build/windows/bin/qymhost.exe bin/

# The Linux qymhost runs qymhost.exe in this Wine prefix (QYM_WINEPREFIX,
# else ~/.cache/qym-math/wineprefix); made now, the first example does not
# wait for it.
echo "Preparing the Wine prefix"
scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true

echo
echo "Module files and release package in $(pwd)/dist:"
ls -l dist/*.sem "dist/${package_folders[0]##*/}-win32.zip"
echo "qymhost and qymhost.exe in $(pwd)/bin; to run the README's examples from $(pwd):"
echo "  export PATH=\"$(pwd)/bin:\$PATH\""

#!/usr/bin/env bash
# Builds everything a user needs, from a fresh clone:
#   dist/  the five module files and the release packages, all for 32-bit
#          Windows: qym-math-<version>-win32.zip (module files, the user's
#          guide with its pictures, changelog, licence, SHA256SUMS) and
#          qym-math-tools-<version>-win32.zip (qymhost.exe, its guide,
#          changelog, licence, SHA256SUMS);
#   bin/   qymhost for Linux with its manual page (qymhost.1) and bash
#          completion (qymhost.bash), and qymhost.exe, the Windows build that
#          it runs under Wine for the .sem files.
# Installs the missing Debian packages first when run as root (otherwise
# names them and stops). Each module file's link prints its size report.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-toolchain.sh

# The Linux qymhost runs qymhost.exe in this Wine prefix (QYM_WINEPREFIX,
# else ~/.cache/qym-math/wineprefix), for the packages' pictures and the
# examples; made first, neither waits for it.
echo "Preparing the Wine prefix"
scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true

# The Linux qymhost first: the packages' pictures are drawn with it.
echo "Building qymhost, its manual page and completion (build/linux64)"
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 --target qymhost qymhost_manual
echo "Building the module files, the release packages and qymhost.exe (build/windows)"
cmake --preset windows >/dev/null
# Linking each module checks its exports and imports; a failure stops here.
cmake --build --preset windows --target qym_package qymhost

# The package's folder holds exactly the module files it was made of.
package_folders=(build/windows/package/modules/qym-math-*)
package=${package_folders[0]##*/}
mkdir -p dist bin
cp "${package_folders[0]}"/*.sem dist/
cp "build/windows/dist/${package}-win32.zip" "build/windows/dist/${package/qym-math-/qym-math-tools-}-win32.zip" dist/
cp build/linux64/bin/qymhost build/linux64/bin/qymhost.1 build/linux64/bin/qymhost.bash build/windows/bin/qymhost.exe bin/

echo
echo "Module files and release packages in $(pwd)/dist:"
ls -l dist/*.sem "dist/${package}-win32.zip" "dist/${package/qym-math-/qym-math-tools-}-win32.zip"
echo "qymhost, qymhost.exe, the manual page and the completion in $(pwd)/bin; to run the README's examples from $(pwd):"
echo "  export PATH=\"$(pwd)/bin:\$PATH\""
echo "  source bin/qymhost.bash    # completion; man bin/qymhost.1 for the manual"

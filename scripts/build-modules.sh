#!/usr/bin/env bash
# Builds the five module files for 32-bit Windows into dist/. Installs the
# missing Debian packages first when run as root (otherwise names them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-toolchain.sh
modules=(qym_math_f qym_math_i qym_math_v qym_math_gf qym_math_gi)
cmake --preset windows >/dev/null
# Linking each module checks its exports and imports; a failure stops here.
cmake --build --preset windows --target "${modules[@]}"
mkdir -p dist
for module in "${modules[@]}"; do
  cp "build/windows/bin/${module}.sem" dist/
done
echo "Module files in $(pwd)/dist:"
ls -l dist/*.sem

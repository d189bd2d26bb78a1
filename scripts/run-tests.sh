#!/usr/bin/env bash
# Builds and runs every test suite: Linux x86-64, Linux i386, 32-bit Windows
# under Wine (against the real .sem files), the ASan+UBSan build, the
# ThreadSanitizer build, the bounded fuzz runs, and the check that two builds
# give the same release bytes. Installs the missing Debian packages first
# when root.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup-toolchain.sh || exit 1
jobs=$(nproc)
# One private Wine prefix, started once before the Windows tests run in parallel.
export QYM_WINEPREFIX=${QYM_WINEPREFIX:-$(pwd)/build/wineprefix}
scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true

mkdir -p build
passed=0
failed=0
failed_builds=()
presets=(linux64 linux32 windows asan tsan fuzz)
# Everything is built before anything is tested: the relay tests of each build
# drive the Linux qymhost and qymhost.exe together, so in a fresh clone they
# would otherwise skip in the builds that come before the other one.
built=()
for preset in "${presets[@]}"; do
  echo "=== build ${preset} ==="
  if ! cmake --preset "${preset}" >"build/${preset}.log" 2>&1 || ! cmake --build --preset "${preset}" >>"build/${preset}.log" 2>&1; then
    tail -n 40 "build/${preset}.log"
    failed_builds+=("${preset}")
    failed=$((failed + 1))
    continue
  fi
  rm -f "build/${preset}.log"
  built+=("${preset}")
done

for preset in "${built[@]}"; do
  echo "=== ${preset} ==="
  output=$(ctest --preset "${preset}" -j "${jobs}" 2>&1)
  status=$?
  echo "${output}" | grep -vE '^ *Start +[0-9]+:'
  summary=$(echo "${output}" | grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n 1)
  if [[ ${summary} =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  elif [ ${status} -ne 0 ]; then
    failed=$((failed + 1))
  fi
  [ ${status} -eq 0 ] || failed_builds+=("${preset}")
done

# The release bytes: two more Windows builds in temporary folders must agree.
echo "=== reproducible ==="
if scripts/check-reproducible.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  failed_builds+=("reproducible")
fi

if [ ${#failed_builds[@]} -gt 0 ]; then
  echo "Failing builds: ${failed_builds[*]}"
fi
echo "qym-math: ${passed} passed, ${failed} failed"
[ ${failed} -eq 0 ] && [ ${#failed_builds[@]} -eq 0 ]

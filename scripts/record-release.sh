#!/usr/bin/env bash
# Records the released version's checksums: builds the packages as
# scripts/build-modules.sh does and writes release/<version>.sha256 with the
# SHA-256 of both packages and of every file in them, for the test that fails
# when a released version's package builds to other bytes (release_record).
# Run on the commit that is released, then commit the record.
#
# Refuses a version whose changelog entry has no release date (its packages
# would carry the date of whichever commit builds them) and a record that
# exists with other sums: a released version's package never changes; give
# the changed package a new version instead.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(qym_math VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -z "${version}" ]; then
  echo "record-release: no project(qym_math VERSION ...) in CMakeLists.txt" >&2
  exit 1
fi
if ! grep -Eq "^## \[${version//./\\.}\] - [0-9]{4}-[0-9]{2}-[0-9]{2}$" CHANGELOG.md; then
  echo "record-release: CHANGELOG.md has no dated entry \"## [${version}] - YYYY-MM-DD\"" >&2
  exit 1
fi

# The record is of a commit, not of edits beside it.
if ! git diff --quiet HEAD -- || [ -n "$(git ls-files --others --exclude-standard)" ]; then
  echo "record-release: the working tree differs from its commit; commit or set aside the changes first" >&2
  exit 1
fi

scripts/build-modules.sh

record=release/${version}.sha256
new=$(mktemp "${TMPDIR:-/tmp}/qym-record.XXXXXX")
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/qym-record.XXXXXX")
trap 'rm -rf "${new}" "${unpacked}"' EXIT
packages=("qym-math-${version}-win32.zip" "qym-math-tools-${version}-win32.zip")
(cd build/windows/dist && sha256sum "${packages[@]}") >"${new}"
for package in "${packages[@]}"; do
  unzip -q "build/windows/dist/${package}" -d "${unpacked}"
done
(cd "${unpacked}" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum) >>"${new}"

if [ -e "${record}" ]; then
  if cmp -s "${new}" "${record}"; then
    echo "record-release: ${record} already holds these sums; nothing to do"
    exit 0
  fi
  echo "record-release: ${version} is released with other sums; a released package never changes:" >&2
  diff "${record}" "${new}" >&2 || true
  echo "raise the version in CMakeLists.txt and add its entry to CHANGELOG.md instead" >&2
  exit 1
fi
mkdir -p release
cp "${new}" "${record}"
echo "record-release: wrote ${record}:"
cat "${record}"
echo "commit it: git add ${record} && git commit -m \"Release ${version}: the packages' checksums\""

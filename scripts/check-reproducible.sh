#!/usr/bin/env bash
# Checks that the Windows module files and the release packages are the same
# bytes whoever builds them, wherever and whenever: the tracked sources are
# copied into two temporary folders of different names and lengths, built
# side by side (the second started a few seconds after the first, so that a
# time stamp would differ), and every output is compared byte for byte. Each
# copy builds its own Linux qymhost too, which draws the guide's pictures.
# Exit status 0 only when all are identical.
set -euo pipefail
cd "$(dirname "$0")/.."

root=$(mktemp -d "${TMPDIR:-/tmp}/qym-reproducible.XXXXXX")
trap 'rm -rf "${root}"' EXIT
# Both builds date the package's files alike; a user's build takes the
# commit's date the same way.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

copy_sources() {
  mkdir -p "$1"
  if git rev-parse --git-dir >/dev/null 2>&1; then
    # The tracked files as they are in the working tree, edits included.
    git ls-files -z --cached --others --exclude-standard |
      tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$1"
  else
    tar --exclude=./build --exclude=./dist --exclude=./bin -cf - . | tar -xf - -C "$1"
  fi
}

jobs=$(( ($(nproc) + 1) / 2 ))
build() {
  (cd "$1" && cmake --preset linux64 >"$1.log" 2>&1 &&
     cmake --build --preset linux64 -j "${jobs}" --target qymhost >>"$1.log" 2>&1 &&
     cmake --preset windows >>"$1.log" 2>&1 &&
     cmake --build --preset windows -j "${jobs}" --target qym_package >>"$1.log" 2>&1) ||
    { echo "the build in $1 failed:"; tail -n 30 "$1.log"; return 1; }
}

first=${root}/a
second=${root}/second-build-folder
copy_sources "${first}"
copy_sources "${second}"
build "${first}" &
first_pid=$!
sleep 3
build "${second}" &
second_pid=$!
status=0
wait "${first_pid}" || status=1
wait "${second_pid}" || status=1
[ ${status} -eq 0 ] || exit 1

outputs=(bin/qym_math_f.sem bin/qym_math_i.sem bin/qym_math_v.sem bin/qym_math_gf.sem bin/qym_math_gi.sem)
mapfile -t -O ${#outputs[@]} outputs < <(cd "${first}/build/windows" && ls dist/qym-math-*-win32.zip)
different=0
for output in "${outputs[@]}"; do
  if ! cmp -s "${first}/build/windows/${output}" "${second}/build/windows/${output}"; then
    echo "reproducible: ${output} differs between the two builds:"
    cmp -l "${first}/build/windows/${output}" "${second}/build/windows/${output}" | head -n 5 || true
    different=$((different + 1))
  fi
done
if [ ${different} -ne 0 ]; then
  echo "reproducible: ${different} of ${#outputs[@]} files differ"
  exit 1
fi
echo "reproducible: ${#outputs[@]} files identical in two builds (${outputs[*]##*/})"

#!/usr/bin/env bash
# How qymhost ends when it is ended from outside, for the Linux build and
# for the relay to qymhost.exe under Wine:
#   process_edges.sh CASE QYMHOST MODULE_DIR SUFFIX WORK [WINDOWS_HOST]
# CASE: kill9 (qymhost killed outright mid-run), broken-pipe (its reader
# stops reading). Either way nothing of its processes and none of its
# temporary files may be left, and a closed output ends it quietly.
# Prints "SKIPPED: ..." when what a case needs is not there.
set -uo pipefail
case_name=$1 qymhost=$2 modules=$3 suffix=$4 work=$5 windows_host=${6:-}

for needed in "${qymhost}" "${modules}/qym_math_v${suffix}" ${windows_host:+"${windows_host}"}; do
  if [ ! -e "${needed}" ]; then
    echo "SKIPPED: ${needed} is not there (build the other preset first)"
    exit 0
  fi
done
if [ -n "${windows_host}" ] && ! command -v wine >/dev/null; then
  echo "SKIPPED: no wine"
  exit 0
fi

work=${work}/${case_name}${windows_host:+-relay}
rm -rf "${work}"
mkdir -p "${work}/tmp"
cd "${work}" || exit 1
export TMPDIR=${work}/tmp
# A name of this run's own, so that only its processes are looked for: a
# copy of the module (and of qymhost.exe) whose path holds it.
mark=edge-$$-${RANDOM}
cp "${modules}/qym_math_v${suffix}" "${work}/${mark}${suffix}" || exit 1
volts=${work}/${mark}${suffix}
host=("${qymhost}")
if [ -n "${windows_host}" ]; then
  cp "${windows_host}" "${work}/${mark}.exe" || exit 1
  host+=(--windows-host "${work}/${mark}.exe")
fi
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Lists the files in the work folder that were not there at the start
# (Wine's own files in its temporary folder aside).
snapshot() { find "${work}" -path "${work}/tmp/wine-*" -prune -o -print | sort >"${work}.snapshot"; }
new_files() { find "${work}" -path "${work}/tmp/wine-*" -prune -o -print | sort | comm -13 "${work}.snapshot" -; }

# Waits up to $1 seconds until no process of this run is left and no file
# was left behind; fails naming what is.
expect_nothing_left() {
  local seconds=$1 what=$2 running left
  for _ in $(seq 1 $((seconds * 20))); do
    running=$(pgrep -f -- "${mark}")
    left=$(new_files)
    [ -z "${running}" ] && [ -z "${left}" ] && return 0
    sleep 0.05
  done
  if [ -n "${running}" ]; then
    fail "${what}: still running after ${seconds} s: $(ps -o pid=,args= -p "$(echo ${running} | tr ' ' ,)")"
    # shellcheck disable=SC2086
    kill -KILL ${running} 2>/dev/null
  fi
  [ -z "${left}" ] || fail "${what}: left behind: ${left}"
}

# Waits until the run has made its files (it is under way), at most 10 s.
wait_until_under_way() {
  for _ in $(seq 1 200); do
    [ -n "$(new_files)" ] && break
    sleep 0.05
  done
  sleep 0.5
}

case "${case_name}" in
kill9)
  # A render to a file (its temporary file next to it, and through the
  # relay its folder of samples), and a validation with a check's child.
  snapshot
  "${host[@]}" render "${volts}" --a sine:440 --b noise --seconds 100000 --no-progress -o long.wav \
    >out.txt 2>err.txt &
  pid=$!
  wait_until_under_way
  kill -0 "${pid}" 2>/dev/null || fail "the render did not run: $(cat out.txt err.txt)"
  kill -KILL "${pid}"
  wait "${pid}" 2>/dev/null
  rm -f out.txt err.txt
  expect_nothing_left 2 "render, kill -9"
  snapshot
  "${host[@]}" validate --seed 1 --check "process.*" --repeat 100 "${volts}" >out.txt 2>err.txt &
  pid=$!
  for _ in $(seq 1 200); do
    [ "$(pgrep -c -f -- "${mark}")" -gt 1 ] && break
    sleep 0.05
  done
  kill -0 "${pid}" 2>/dev/null || fail "the validation did not run: $(cat out.txt err.txt)"
  kill -KILL "${pid}"
  wait "${pid}" 2>/dev/null
  rm -f out.txt err.txt
  expect_nothing_left 2 "validate, kill -9"
  ;;

broken-pipe)
  # The reader takes what it wants and goes: qymhost ends with status 0
  # and no message, and leaves nothing.
  while IFS='|' read -r name words; do
    [ -z "${name}" ] && continue
    snapshot
    eval "args=(${words})"
    "${host[@]}" "${args[@]//MODULE/${volts}}" 2>err.txt | head -c 100 >/dev/null
    status=${PIPESTATUS[0]}
    [ "${status}" = 0 ] || fail "${name}: exit status ${status}, not 0"
    [ -s err.txt ] && fail "${name}: said $(cat err.txt)"
    rm -f err.txt
    expect_nothing_left 2 "${name}"
  done <<'EOF'
render|render MODULE --a sine:440 --b 0 --seconds 30 --no-progress -o -
render raw|render MODULE --a sine:440 --seconds 30 --no-progress --raw -o -
validate|validate --seed 1 --check "process.*" --repeat 20 MODULE
EOF
  ;;

*)
  echo "unknown case ${case_name}"
  exit 2
  ;;
esac

rm -rf "${work}" "${work}.snapshot"
if [ "${failures}" -gt 0 ]; then
  echo "${case_name}: ${failures} failed"
  exit 1
fi
echo "${case_name}: passed"

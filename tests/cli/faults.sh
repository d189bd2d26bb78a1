#!/usr/bin/env bash
# Behaviour of qymhost at its edges, for the Linux build and for the relay
# to qymhost.exe under Wine:
#   faults.sh CASE QYMHOST MODULE_DIR SUFFIX WORK [WINDOWS_HOST]
# MODULE_DIR holds qym_math_*.SUFFIX; with WINDOWS_HOST the modules are the
# .sem files and QYMHOST (the Linux one) relays them. Prints "SKIPPED: ..."
# when what a case needs is not there.
set -uo pipefail
case_name=$1 qymhost=$2 modules=$3 suffix=$4 work=$5 windows_host=${6:-}
scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)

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
mkdir -p "${work}"
cd "${work}" || exit 1
export TMPDIR=${work}/tmp
mkdir -p "${TMPDIR}"
host=("${qymhost}")
[ -n "${windows_host}" ] && host+=(--windows-host "${windows_host}")
volts=${modules}/qym_math_v${suffix}
float=${modules}/qym_math_f${suffix}
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# run STATUS COMMAND...: runs it (output in out.txt, errors in err.txt) and
# checks the exit status.
run() {
  local expected=$1
  shift
  "$@" >out.txt 2>err.txt
  local status=$?
  if [ "${status}" != "${expected}" ]; then
    fail "$* exited ${status}, not ${expected}: $(cat out.txt err.txt)"
    return 1
  fi
  return 0
}

expect_in() {  # expect_in FILE TEXT
  grep -qF -- "$2" "$1" || fail "$1 does not hold \"$2\": $(cat "$1")"
}

# What the folders hold now, to see later that nothing was left behind.
snapshot() {
  touch "${work}/out.txt" "${work}/err.txt"
  find "${work}" -path "${work}/tmp/wine-*" -prune -o -print | sort >"${work}.snapshot"
}
expect_nothing_left() {
  local left
  left=$(find "${work}" -path "${work}/tmp/wine-*" -prune -o -print | sort | comm -13 "${work}.snapshot" -)
  [ -z "${left}" ] || fail "left behind: ${left}"
}

render() {
  "${host[@]}" render "${volts}" --no-progress "$@"
}

# Sound files need a qymhost with libsndfile (a 32-bit one may lack it).
case "${case_name}" in
output | formats | inputs | non-ascii)
  if ! "${host[@]}" render "${volts}" --seconds 0 -o probe.wav >/dev/null 2>probe.txt; then
    grep -q "no WAV or FLAC support" probe.txt && echo "SKIPPED: this qymhost writes no sound files" && exit 0
  fi
  ;;
esac

case "${case_name}" in
output)
  # A symbolic link is written through, not replaced.
  run 0 render --a 0.25 --seconds 0.1 -o target.wav
  ln -s target.wav link.wav
  run 0 render --a 0.5 --seconds 0.2 -o link.wav && expect_in out.txt "into link.wav"
  [ -L link.wav ] || fail "link.wav is no longer a symbolic link"
  [ "$(stat -c %s target.wav)" -gt 30000 ] || fail "target.wav was not written through link.wav"
  # A device is written in place and stays a device. As root, a qymhost
  # that replaced devices could replace the system's own: then it is given
  # device nodes of its own (the null and the full device) instead.
  null=/dev/null full=/dev/full
  if [ "$(id -u)" = 0 ] && mknod null c 1 3 2>/dev/null && mknod full c 1 7 2>/dev/null; then
    null=${work}/null full=${work}/full
  fi
  run 0 render --a 0.5 -o "${null}" && expect_in out.txt "into ${null}"
  [ -c "${null}" ] || fail "${null} is no longer a character device"
  # A pipe and standard output get the whole file; the report goes to errors.
  mkfifo pipe.wav
  timeout 20 cat pipe.wav >pipe-got.wav &
  reader=$!
  run 0 render --a 0.5 --seconds 0.01 -o pipe.wav
  wait "${reader}"
  [ "$(head -c 4 pipe-got.wav)" = RIFF ] || fail "the pipe did not get a WAV file"
  "${host[@]}" render "${volts}" --a 0.5 --seconds 0.01 -o - 2>err.txt | cat >stdout.wav
  [ "$(head -c 4 stdout.wav)" = RIFF ] || fail "standard output did not get a WAV file"
  expect_in err.txt "into standard output"
  # Streamed: the first bytes come after the first block, and a reader that
  # has enough ends the render at once and quietly (status 0, no message).
  # (Through the relay too: qymhost.exe streams its samples across.)
  timeout 30 "${host[@]}" render "${volts}" --no-progress --a sine:440 --b noise --seconds 100000 -o - 2>err.txt |
    head -c 100 >stream-head.bin
  status=${PIPESTATUS[0]}
  [ "${status}" = 0 ] || fail "a render whose reader went away exited ${status}, not 0"
  [ "$(stat -c %s stream-head.bin)" = 100 ] || fail "the stream gave $(stat -c %s stream-head.bin) bytes, not 100"
  [ -s err.txt ] && fail "a reader that went away was reported: $(cat err.txt)"
  # A streamed WAV file holds the same samples as one written to a file; its
  # sizes are those sox writes to a pipe (data 0x7ffff000, read to the end),
  # and the real ones where standard output is a file.
  run 0 render --a sine:440 --bits 16 --seconds 0.05 -o file16.wav
  "${host[@]}" render "${volts}" --no-progress --a sine:440 --bits 16 --seconds 0.05 -o - 2>err.txt | cat >piped16.wav
  cmp -s <(tail -c 4410 file16.wav) <(tail -c 4410 piped16.wav) || fail "the streamed samples differ from the file's"
  [ "$(od -An -tx4 -j40 -N4 piped16.wav | tr -d ' ')" = 7ffff000 ] || fail "a piped WAV file's data size is not unknown"
  "${host[@]}" render "${volts}" --no-progress --a sine:440 --bits 16 --seconds 0.05 -o - >redirected16.wav 2>err.txt
  [ "$(od -An -tu4 -j40 -N4 redirected16.wav | tr -d ' ')" = 4410 ] || fail "standard output to a file has no real data size"
  if command -v sox >/dev/null; then
    "${host[@]}" render "${volts}" --no-progress --a sine:440 --seconds 0.05 -o - 2>err.txt |
      sox -t wav - -t f32 piped.f32 2>sox.txt
    [ "$(stat -c %s piped.f32)" = 8820 ] || fail "sox read $(stat -c %s piped.f32) bytes of a piped float WAV file, not 8820"
    [ -s sox.txt ] && fail "sox warned about a piped WAV file: $(cat sox.txt)"
    # FLAC as a stream (its header says "length unknown"): the same samples.
    run 0 render --a sine:440 --seconds 0.05 -o file.flac
    "${host[@]}" render "${volts}" --no-progress --a sine:440 --seconds 0.05 --type flac -o - 2>err.txt | cat >piped.flac
    sox file.flac -t f32 file-flac.f32 2>sox.txt && sox piped.flac -t f32 piped-flac.f32 2>>sox.txt
    cmp -s file-flac.f32 piped-flac.f32 || fail "a streamed FLAC file holds other samples: $(cat sox.txt)"
    [ -s sox.txt ] && fail "sox warned about a piped FLAC file: $(cat sox.txt)"
  fi
  # Standard output on a terminal gets no binary data.
  if command -v script >/dev/null; then
    script -qec "$(printf '%q ' "${host[@]}" render "${volts}" --no-progress -o -)" /dev/null >tty.txt 2>&1
    grep -q "standard output is a terminal" tty.txt || fail "-o - on a terminal: $(cat tty.txt)"
  fi
  # A replaced file keeps its permissions.
  chmod 640 target.wav
  run 0 render --a 0.5 --seconds 0.1 -o target.wav
  [ "$(stat -c %a target.wav)" = 640 ] || fail "target.wav is now $(stat -c %a target.wav), not 640"
  # A file that cannot be written is an error, and nothing claims success.
  if [ "$(id -u)" != 0 ]; then
    cp target.wav locked.wav && chmod 444 locked.wav
    run 1 render --a 0.5 -o locked.wav && expect_in err.txt "cannot write locked.wav"
    cmp -s target.wav locked.wav || fail "locked.wav was changed"
  fi
  [ -f /proc/version ] && run 1 render --a 0.5 -o /proc/version && expect_in err.txt "cannot write /proc/version"
  # A failure while writing names the user's path and leaves nothing.
  snapshot
  if [ -c "${full}" ]; then
    run 1 render --a 0.5 -o "${full}" && expect_in err.txt "cannot write ${full}"
    grep -q rendered out.txt && fail "a failed render claimed success: $(cat out.txt)"
    [ -c "${full}" ] || fail "${full} is no longer a character device"
  fi
  cp target.wav before.wav
  snapshot
  run 1 render --a no-such-input.wav -o target.wav
  cmp -s before.wav target.wav || fail "a failed render changed target.wav"
  expect_nothing_left
  ;;

formats)
  # 16- and 24-bit PCM, FLAC and raw, each read back by its header; PCM and
  # FLAC clip what is beyond full scale instead of wrapping it.
  run 0 render --a 0.5 --b 1 --formula "a+b->c" --seconds 0.1 --bits 16 -o pcm16.wav
  expect_in out.txt "4410 samples beyond full scale"
  expect_in err.txt "warning: 4410 samples are beyond full scale"
  [ "$(od -An -tu2 -j34 -N2 pcm16.wav | tr -d ' ')" = 16 ] || fail "pcm16.wav is not 16-bit"
  [ "$(od -An -tu1 -j44 -N2 pcm16.wav | tr -s ' ')" = " 255 127" ] || fail "pcm16.wav does not hold full scale (clipped)"
  run 0 render --a 0.5 --seconds 0.1 --bits 24 -o pcm24.wav
  [ "$(od -An -tu2 -j34 -N2 pcm24.wav | tr -d ' ')" = 24 ] || fail "pcm24.wav is not 24-bit"
  run 0 render --a 0.5 --seconds 0.1 -o out.flac
  [ "$(head -c 4 out.flac)" = fLaC ] || fail "out.flac is not a FLAC file"
  run 0 render --a 0.5 --seconds 0.1 --raw -o out.f32
  [ "$(stat -c %s out.f32)" = 17640 ] || fail "out.f32 does not hold 4410 float samples"
  run 2 render --a 0.5 --bits 32 -o no.flac && expect_in err.txt "FLAC holds 16 or 24 bits"
  # One channel of a two-channel 16-bit file of four frames, left 0 and
  # right 0.5: --a-channel 2 picks the right one.
  le16() { printf "\\$(printf %03o $(($1 & 255)))\\$(printf %03o $(($1 >> 8 & 255)))"; }
  le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
  {
    printf RIFF; le32 52; printf 'WAVEfmt '; le32 16; le16 1; le16 2; le32 44100; le32 176400; le16 4; le16 16
    printf data; le32 16
    for _ in 1 2 3 4; do le16 0; le16 16384; done
  } >stereo.wav
  run 0 render --a stereo.wav --a-channel 2 --raw -o right.f32 && expect_in out.txt "rendered 4 samples"
  [ "$(od -An -tx4 -N4 right.f32 | tr -d ' ')" = 3f000000 ] || fail "--a-channel 2 did not read the right channel"
  run 2 render --a stereo.wav --a-channel 3 -o x.wav && expect_in err.txt "stereo.wav has 2 channels, so there is no channel 3"
  ;;

inputs)
  # What render takes as input, and what it makes of odd samples.
  # A folder is an error, at once; a pipe is read to its end, or up to
  # --seconds; a file of broken samples is refused.
  mkdir folder
  run 1 timeout 20 "${host[@]}" render "${volts}" --no-progress --a raw:folder -o x.raw && expect_in err.txt "folder: it is a folder"
  printf '\0\0\200\77\0\0\200\77\0\0\200\77' >three.f32
  mkfifo samples.fifo
  cat three.f32 >samples.fifo &
  run 0 timeout 20 "${host[@]}" render "${volts}" --no-progress --a raw:samples.fifo --raw -o from-pipe.raw
  expect_in out.txt "rendered 3 samples"
  (timeout 20 cat /dev/zero >samples.fifo 2>/dev/null &)
  run 0 timeout 20 "${host[@]}" render "${volts}" --no-progress --a raw:samples.fifo --seconds 0.01 --raw -o capped.raw
  expect_in out.txt "rendered 441 samples"
  printf 'abcdef' >broken.f32
  run 1 render --a raw:broken.f32 --raw -o x.raw && expect_in err.txt "not whole 4-byte float samples"
  # Samples that are not a number: silence in PCM (not negative full
  # scale), counted and warned about.
  printf '\0\0\300\177\0\0\300\177\0\0\200\77' >nan.f32
  run 0 render --a raw:nan.f32 --bits 16 -o nan.wav
  expect_in out.txt "2 not a number"
  expect_in err.txt "2 samples are not a number and are written as 0"
  [ "$(od -An -tx2 -j44 nan.wav | tr -s ' ')" = " 0000 0000 7fff" ] || fail "nan.wav holds $(od -An -tx2 -j44 nan.wav)"
  # The progress bar's line is ended before the report.
  "${host[@]}" render "${volts}" --progress-anywhere --a sine:440 --seconds 2 -o - 2>err.txt >/dev/null
  grep -q '%rendered' err.txt && fail "the progress bar's line runs into the report: $(cat err.txt)"
  grep -q '^rendered 88200 samples' err.txt || fail "no report on a line of its own: $(cat err.txt)"
  # A length of 0 is legal, and said to be empty.
  run 0 render --a 0.5 --seconds 0 -o empty.wav && expect_in err.txt "warning: --seconds 0 renders no samples"
  ;;

module-output)
  # A module that prints (on stdout and stderr, as it opens) changes none of
  # our data: samples and JSON on standard output are ours alone, and what
  # it printed is shown on standard error, marked as the module's.
  printer=${modules}/hostile_prints_text${suffix}
  [ -e "${printer}" ] || { echo "SKIPPED: ${printer} is not there"; exit 0; }
  # A sanitizer build leaves the module our standard error (its runtime
  # reports there): then only standard output is checked.
  marked="qymhost: module output: "
  # (GCC links the sanitizer runtime as a library; clang links it in.)
  if [ -z "${windows_host}" ] && { ldd "${qymhost}" 2>/dev/null | grep -qE 'lib(a|t|ub)san' ||
    grep -qaE '__(asan|tsan)_init' "${qymhost}"; }; then marked=""; fi
  "${host[@]}" render "${printer}" --no-progress --a 0.5 --seconds 0.01 --raw -o - 2>err.txt >printed.raw
  [ "$(stat -c %s printed.raw)" = 1764 ] || fail "standard output holds $(stat -c %s printed.raw) bytes, not 441 samples"
  grep -q "module says" printed.raw && fail "the module's text is in the samples"
  [ -n "${marked}" ] && expect_in err.txt "${marked}module says <hello>"
  expect_in err.txt "${marked}module warns on stderr"
  for command in "info --json" "calc --json" "bench --json --time 0.001"; do
    # shellcheck disable=SC2086
    if run 0 "${host[@]}" ${command} "${printer}"; then
      [ "$(head -c 1 out.txt)" = "{" ] || fail "${command}: standard output does not begin the JSON document: $(head -c 80 out.txt)"
      grep -q "module says\|xxxx" out.txt && fail "${command}: the module's text is in the JSON"
      # info opens no instance, and the module prints as one opens.
      [ "${command}" = "info --json" ] || [ -z "${marked}" ] || expect_in err.txt "${marked}module says"
    fi
  done
  ;;

bare-name)
  # A name without a folder is the file in the current folder (a copy in
  # the work folder, which keeps this test's output too).
  cp "${float}" "qym_math_f${suffix}"
  run 0 "${host[@]}" info "qym_math_f${suffix}" && expect_in out.txt "QYM Math Float"
  run 0 "${host[@]}" validate --seed 1 --check exports.present --check descriptor "qym_math_f${suffix}"
  expect_in out.txt "2 checks: 2 passed"
  ;;

truncated)
  # Cut copies of a module file are refused before they are loaded.
  size=$(stat -c %s "${volts}")
  for keep in 40 3000 $((size / 2)) $((size - 1)); do
    head -c "${keep}" "${volts}" >"cut-${keep}${suffix}"
    # validate refuses it once, as the others do, not once per check.
    for command in "info" "calc" "bench --time 0.001" "render -o cut.wav" "validate --seed 1"; do
      # shellcheck disable=SC2086
      if run 1 "${host[@]}" ${command} "./cut-${keep}${suffix}"; then
        expect_in err.txt "not a module file: ./cut-${keep}${suffix} ("
        [ "$(wc -l <err.txt)" = 1 ] || fail "${command} cut-${keep}: not one line: $(cat err.txt)"
        grep -q CRASHED out.txt && fail "${command} cut-${keep} ran its checks: $(cat out.txt)"
      fi
    done
  done
  printf 'not a module\n' >text${suffix}
  run 1 "${host[@]}" info "./text${suffix}" && expect_in err.txt "not a module file"
  # A file that cannot be read says so, not that it is no module.
  if [ "$(id -u)" != 0 ]; then
    cp "${float}" unreadable${suffix} && chmod 000 unreadable${suffix}
    run 1 "${host[@]}" info "./unreadable${suffix}" && expect_in err.txt "cannot read ./unreadable${suffix}: Permission denied"
  fi

  # Several files: each is reported, a missing one with its error in its
  # place, and the status is 1.
  run 1 "${host[@]}" info "${float}" missing${suffix} "${volts}"
  expect_in out.txt "QYM Math Float" && expect_in out.txt "QYM Math Volts" && expect_in err.txt "no module file missing${suffix}"
  run 1 "${host[@]}" info --json "${float}" missing${suffix} "${volts}"
  expect_in out.txt '"name": "QYM Math Volts"'
  expect_in out.txt '"file": "missing'"${suffix}"'",'
  expect_in out.txt '"error": "no module file missing'"${suffix}"

  # A report that cannot be written is found before any check runs.
  run 1 "${host[@]}" validate --seed 1 --check descriptor --junit no-such-folder/report.xml "${float}"
  expect_in err.txt "cannot write no-such-folder/report.xml"
  [ -s out.txt ] && fail "validate ran before finding its report unwritable: $(cat out.txt)"
  ;;

stop)
  # A stopped render (SIGTERM, SIGINT) leaves no process and no file behind.
  if [ -n "${windows_host}" ]; then
    # A copy of its own, so that only this test's qymhost.exe is looked for.
    own=${work}/stopped-host-$$.exe
    cp "${windows_host}" "${own}"
    host=("${qymhost}" --windows-host "${own}")
  fi
  for signal in TERM INT; do
    snapshot
    "${host[@]}" render "${volts}" --a sine:440 --b noise --seconds 100000 --no-progress -o long.wav >out.txt 2>err.txt &
    pid=$!
    # Until the render is under way: its files exist.
    for _ in $(seq 1 200); do
      [ -n "$(find "${work}" -newer "${work}.snapshot" -name '*qymhost*' -print -quit)" ] && break
      sleep 0.05
    done
    sleep 0.3
    kill "-${signal}" "${pid}"
    for _ in $(seq 1 100); do
      kill -0 "${pid}" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "${pid}" 2>/dev/null; then
      fail "qymhost still runs 10 s after SIG${signal}"
      kill -KILL "${pid}"
    fi
    wait "${pid}"
    status=$?
    [ "${status}" -gt 128 ] || fail "after SIG${signal} the exit status is ${status}"
    if [ -n "${windows_host}" ]; then
      sleep 0.5
      running=$(pgrep -f "stopped-host-$$")
      if [ -n "${running}" ]; then
        fail "qymhost.exe still runs after SIG${signal}"
        # shellcheck disable=SC2086
        kill -KILL ${running}
        sleep 0.5
      fi
    fi
    expect_nothing_left
  done
  ;;

refused)
  # Each is a usage error with one line saying why.
  while IFS='|' read -r words expected; do
    [ -z "${words}" ] && continue
    # shellcheck disable=SC2086
    eval "args=(${words})"
    args=("${args[@]//MODULE_F/${float}}")
    args=("${args[@]//MODULE_I/${modules}/qym_math_i${suffix}}")
    args=("${args[@]//MODULE_V/${volts}}")
    if run 2 "${host[@]}" "${args[@]}"; then
      expect_in err.txt "${expected}"
      [ "$(wc -l <err.txt)" = 1 ] || fail "${words}: not one line: $(cat err.txt)"
    fi
  done <<'EOF'
calc MODULE_F -f 16 A=1|--formula 16 is not a number of Formula's list (0 to 15)
calc MODULE_F -c 9 A=1|--calculate 9 is not a number of Calculate's list (0 to 8)
calc MODULE_I -r 3 A=1|--rounding 3 is not a number of Rounding Mode's list (0 to 2)
calc MODULE_F Error=1|Error is an output of QYM Math Float
calc MODULE_V C=5|C is an output of QYM Math Volts
render MODULE_V -f 99 -o x.wav|--formula 99 is not a number of Formula's list
render MODULE_V --seconds inf -o x.wav|--seconds inf is not a length
render MODULE_V --seconds -1 -o x.wav|--seconds -1 is not a length
render MODULE_V --rate 0.5 -o x.wav|--rate 0.5 is not a whole number of Hz
render MODULE_V --rate 0 -o x.wav|--rate 0 is not a whole number of Hz
render MODULE_V --a 0.5 --a-channel 2 -o x.wav|has one channel only
bench MODULE_V --time 0|--time: a number of seconds above 0
bench MODULE_V --time -1|--time: a number of seconds above 0
bench MODULE_V --time nan|--time: a number of seconds above 0
bench MODULE_V --time 1e999|--time: a number of seconds above 0
frobnicate MODULE_F|unknown command "frobnicate"
--frob info MODULE_F|unknown option --frob of qymhost (qymhost help
calc --frob|unknown option --frob of qymhost calc
calc MODULE_F -f "" A=1|"" is neither an entry of Formula nor a number
calc MODULE_I -r "" A=1|"" is neither an entry of Rounding Mode nor a number
render MODULE_V -f "" -o x.wav|"" is neither an entry of Formula nor a number
render MODULE_V -b 0.5 -o x.wav|-b is --bits; input B is --b
render MODULE_V --a "" -o x.wav|an input is empty
render MODULE_V --a raw: -o x.wav|raw: names no file
render MODULE_V --a sine:nan -o x.wav|"nan" in "sine:nan" is not finite
render MODULE_V --a sine:440:1:2:3 -o x.wav|sine takes HZ[:AMPLITUDE[:OFFSET]], not 4 values
render MODULE_V --a square:440:1:2 -o x.wav|square takes HZ[:AMPLITUDE], not 3 values
render MODULE_V --a noise:1:-1 -o x.wav|"-1" in "noise:1:-1" is not a seed
render MODULE_V --a noise:1:1.5 -o x.wav|"1.5" in "noise:1:1.5" is not a seed
render MODULE_V -o x.mp3|qymhost writes WAV, FLAC or raw samples, not .mp3 files
render MODULE_V -o x.ogg|qymhost writes WAV, FLAC or raw samples, not .ogg files
EOF
  # --type says what to write under any name.
  run 0 render --a 0.5 --seconds 0.01 --type raw -o typed.ogg
  [ "$(stat -c %s typed.ogg)" = 1764 ] || fail "--type raw -o typed.ogg did not write raw samples"
  [ -e x.wav ] || [ -e x.mp3 ] || [ -e x.ogg ] && fail "a refused render wrote its output"
  # A sound file at another rate than --rate is not resampled but refused.
  run 0 render --a 0.5 --seconds 0.01 --rate 48000 -o at48k.wav
  run 2 render --a at48k.wav --rate 44100 -o x.wav && expect_in err.txt "sample rate is 48000 Hz, not the --rate 44100"
  ;;

quiet)
  # A fresh Wine prefix: its set-up says nothing, and no process that
  # Wine starts keeps our standard error open after we return.
  export QYM_WINEPREFIX=${work}/prefix
  mkfifo errors
  cat errors >errors.txt &
  reader=$!
  "${host[@]}" info "${float}" >out.txt 2>errors
  status=$?
  holders=""
  for fds in /proc/[0-9]*/fd; do
    process=${fds%/fd}
    [ "${process#/proc/}" = "${reader}" ] && continue
    ls -l "${fds}" 2>/dev/null | grep -qF "${work}/errors" && holders+=" ${process#/proc/}($(cat "${process}/comm"))"
  done
  wait "${reader}"
  WINEPREFIX=${QYM_WINEPREFIX} wineserver -k 2>/dev/null
  [ "${status}" = 0 ] || fail "info exited ${status}: $(cat out.txt errors.txt)"
  [ -z "${holders}" ] || fail "still holding our standard error:${holders}"
  [ -s errors.txt ] && fail "Wine was not quiet: $(cat errors.txt)"
  # A Windows host that is not one is an error, never a fallback.
  printf 'not a program\n' >fake.exe
  run 2 "${qymhost}" --windows-host ./fake.exe info "${float}" && expect_in err.txt "not a 32-bit Windows program"
  run 2 "${qymhost}" --windows-host ./no-such.exe info "${modules}/qym_math_f${suffix}"
  QYM_WINDOWS_HOST=./fake.exe run 2 "${qymhost}" info "${float}" && expect_in err.txt "QYM_WINDOWS_HOST names ./fake.exe"
  # A program that is not our qymhost.exe (a module file, another 32-bit
  # program) is found out by asking its version, and is not run.
  run 2 "${qymhost}" --windows-host "${float}" info "${float}" && expect_in err.txt "which is not qymhost.exe"
  other=$(find "${modules}" -maxdepth 1 -name 'cli_windows_process*.exe' -print -quit)
  if [ -n "${other}" ]; then
    run 2 "${qymhost}" --windows-host "${other}" info "${float}" && expect_in err.txt "which is not qymhost.exe"
  fi
  run 2 "${qymhost}" --windows-host "${modules}" info "${float}" && expect_in err.txt "which is a folder"
  # Statuses qymhost does not document are not passed on bare: a crash in
  # qymhost.exe is status 1 with a message, and so is a missing Wine.
  if [ -e "${modules}/hostile_crash${suffix}" ]; then
    run 1 "${host[@]}" calc "${modules}/hostile_crash${suffix}" A=1
    expect_in err.txt "crashed while running the module (exception 0xc0000005)"
  fi
  run 1 env PATH=/nonexistent "${host[@]}" info "${float}" && expect_in err.txt "Wine runs Windows module files here"
  ;;

non-ascii)
  # Paths in UTF-8 come back as they were given, in text, JSON and JUnit.
  folder="Ünïcode ß"
  mkdir -p "${folder}"
  cp "${float}" "${folder}/qym_mäth_f${suffix}"
  module="${folder}/qym_mäth_f${suffix}"
  run 0 "${host[@]}" info --json "${module}" && expect_in out.txt "\"${module}\""
  run 0 "${host[@]}" validate --seed 1 --check descriptor --junit "${folder}/report&.xml" "${module}"
  expect_in out.txt "${module}"
  expect_in "${folder}/report&.xml" "classname=\"qym_mäth_f"
  run 0 render --a 0.25 --seconds 0.1 -o "${folder}/ö.wav"
  expect_in out.txt "into ${folder}/ö.wav"
  [ -s "${folder}/ö.wav" ] || fail "${folder}/ö.wav was not written"
  # A name that is not UTF-8 (Latin-1 é) comes back in JSON repaired, as
  # valid UTF-8 with U+FFFD in the byte's place.
  latin=$'caf\xe9'"${suffix}"
  cp "${float}" "${latin}"
  run 0 "${host[@]}" info --json "./${latin}"
  iconv -f UTF-8 -t UTF-8 out.txt >/dev/null 2>&1 || fail "info --json of a Latin-1 name is not valid UTF-8"
  expect_in out.txt "\"file\": \"./caf"$'\xef\xbf\xbd'"${suffix}\""
  ;;

direct-non-ascii)
  # qymhost.exe run by Wine itself, without the relay: its arguments and the
  # paths it opens, loads and starts children from are UTF-8 in and out.
  # Wine reads the command line and names files in the locale's character
  # set, so the locale is a UTF-8 one here.
  [ -n "${windows_host}" ] || { echo "SKIPPED: only with the Windows qymhost"; exit 0; }
  export LC_ALL=C.UTF-8
  exe=("${scripts}/wine-run.sh" "${windows_host}")
  folder="módulos-测试"
  mkdir -p "${folder}"
  cp "${float}" "${folder}/qym_mäth_f😀.sem"
  cp "${volts}" "${folder}/qym_math_v.sem"
  module="${folder}/qym_mäth_f😀.sem"
  valid_utf8() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 || fail "$1 is not valid UTF-8"; }
  run 0 "${exe[@]}" info --json "${module}" && expect_in out.txt "\"file\": \"${module}\"" && valid_utf8 out.txt
  run 0 "${exe[@]}" calc "${module}" --formula "a+b->c" A=2 B=3 && expect_in out.txt "C = 5"
  # The checks run in children started with the module's path.
  run 0 "${exe[@]}" validate --seed 1 --check "descriptor" --check "lifecycle" --json --junit "${folder}/ré&port.xml" \
    "${module}" && expect_in out.txt "\"failed\": 0" && valid_utf8 out.txt
  expect_in "${folder}/ré&port.xml" "classname=\"qym_mäth_f😀.sem\""
  valid_utf8 "${folder}/ré&port.xml"
  run 0 "${exe[@]}" render "${folder}/qym_math_v.sem" --no-progress --a 0.25 --seconds 0.1 -o "${folder}/ö😀.raw"
  expect_in out.txt "into ${folder}/ö😀.raw"
  [ "$(stat -c %s "${folder}/ö😀.raw")" = 17640 ] || fail "${folder}/ö😀.raw does not hold 4410 samples"
  # A module folder from the environment.
  QYM_MODULE_DIR="Z:$(pwd)/${folder}" run 0 "${exe[@]}" info qym_math_v && expect_in out.txt "${folder}"
  ;;

long)
  # An argument list longer than a Windows command line holds.
  assignments=()
  for i in $(seq 1 6000); do assignments+=("A=${i}"); done
  run 0 "${host[@]}" calc "${float}" --formula "a+b->c" "${assignments[@]}" && expect_in out.txt "C = 6000"
  ;;

*)
  echo "unknown case ${case_name}"
  exit 1
  ;;
esac

if [ "${failures}" -ne 0 ]; then
  echo "${case_name}: ${failures} failed"
  exit 1
fi
echo "${case_name}: passed"

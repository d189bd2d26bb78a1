#!/usr/bin/env bash
# qymhost's manual page and bash completion as a user meets them:
#   manual_and_completion.sh QYMHOST MANUAL COMPLETION MODULE_DIR WORK
# The page renders without a warning, names the version and has a section for
# every command that "qymhost help" lists; the completion registers itself
# and completes commands, options, list entries and module files.
set -uo pipefail
qymhost=$1 manual=$2 completion=$3 module_dir=$4 work=$5
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

rm -rf "${work}" && mkdir -p "${work}"
page=$(MANWIDTH=100 man --warnings=w -l "${manual}" 2>"${work}/man.err")
[ -s "${work}/man.err" ] && fail "man warns: $(cat "${work}/man.err")"
version=$("${qymhost}" --version)
grep -q "^${version} " <<<"${page}" || fail "the page does not name '${version}'"
commands=$("${qymhost}" help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z]\+\) .*/\1/p')
[ -n "${commands}" ] || fail "qymhost help lists no commands"
for command in ${commands}; do
  [ "${command}" = help ] && continue
  grep -q "^   ${command}$" <<<"${page}" || fail "the page has no section for '${command}'"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS ENVIRONMENT "EXIT STATUS" EXAMPLES; do
  grep -q "^${section}$" <<<"${page}" || fail "the page has no ${section}"
done

registered=$(bash -c "source '${completion}' && complete -p qymhost" 2>&1)
[ "${registered}" = "complete -F _qymhost qymhost" ] || fail "the completion registers as '${registered}'"

# The words typed (the last one being completed) | a reply that must be offered
cases=(
  "qymhost ''|calc"
  "qymhost va|validate"
  "qymhost --win|--windows-host"
  "qymhost help re|render"
  "qymhost calc qym_math_f.sem --calc|--calculate"
  "qymhost validate --ju|--junit"
  "qymhost calc qym_math_f.sem -f 'a m'|a\\ mod\\ b-\\>c"
  "qymhost calc qym_math_f.sem --calculate 'AC>b '|AC\\>b\\ \\&\\ Bc\\>a"
  "qymhost calc qym_math_i.sem -r 'Round O'|Round\\ Off"
  "qymhost render qym_math_v.sem --type f|flac"
  "qymhost info ${module_dir}/qym_math_g|${module_dir}/qym_math_gf.so"
)
for case in "${cases[@]}"; do
  words=${case%|*} wanted=${case##*|}
  replies=$(cd "${work}" && bash -c "
    source '${completion}'
    eval \"COMP_WORDS=(${words})\"
    COMP_WORDS[0]='${qymhost}'
    COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
    _qymhost 2>/dev/null
    printf '%s\n' \"\${COMPREPLY[@]}\"")
  grep -qxF -- "${wanted}" <<<"${replies}" || fail "completing [${words}] offers '$(tr '\n' ' ' <<<"${replies}")', not '${wanted}'"
done

[ ${failures} -eq 0 ] && echo "manual page and completion: as a user meets them"
exit $((failures > 0))

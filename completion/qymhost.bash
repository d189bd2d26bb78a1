# Bash completion for qymhost: source this file (or install it as
# /usr/share/bash-completion/completions/qymhost).
#
# The commands and each command's options are read from qymhost's own help
# ("qymhost help", "qymhost help COMMAND"), so they follow the program the
# completion runs with; a value list an option's help names ("TEXT:{wav,flac}")
# is offered for it. Formula, Calculate and Rounding Mode complete to the
# modules' list entries, module arguments to module files.

_qymhost_formulas=('a+b->c' 'a-b->c' 'b-a->c' 'a*b->c' 'a/b->c' 'b/a->c' 'a mod b->c' 'b mod a->c'
  'a^b->c' 'b^a->c' 'a^1/b->c' 'b^1/a->c' 'min(a.b)->c' 'avg(a.b)->c' 'max(a.b)->c' 'eql(a.b)->c')
_qymhost_calculate_modes=('AB>c' 'AB>c & aC>b' 'AB>c & bC>a' 'AC>b' 'AC>b & aB>c' 'AC>b & Bc>a'
  'BC>a' 'BC>a & Ab>c' 'BC>a & Ac>b')
_qymhost_rounding_modes=('Truncate' 'Round Off' 'Round Up')

# Offers the words of the array named $1 that begin with $2, each quoted as
# the shell needs (the list entries hold blanks, '>' and '&').
_qymhost_offer_list() {
  local -n entries=$1
  local entry
  for entry in "${entries[@]}"; do
    if [[ ${entry} == "$2"* ]]; then
      COMPREPLY+=("$(printf '%q' "${entry}")")
    fi
  done
}

# Offers the files that begin with $1 (only those matching one of the
# patterns that follow, if any, and folders), quoted as file names.
_qymhost_offer_files() {
  local prefix=$1 pattern
  shift
  compopt -o filenames 2>/dev/null
  if [ $# -eq 0 ]; then
    mapfile -t COMPREPLY < <(compgen -f -- "${prefix}")
    return
  fi
  mapfile -t COMPREPLY < <(compgen -d -- "${prefix}")
  for pattern in "$@"; do
    mapfile -t -O "${#COMPREPLY[@]}" COMPREPLY < <(compgen -f -X "!${pattern}" -- "${prefix}")
  done
}

_qymhost() {
  local program=${COMP_WORDS[0]}
  local current=${COMP_WORDS[COMP_CWORD]}
  local previous=""
  [ "${COMP_CWORD}" -gt 0 ] && previous=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # The command: the first word after the program that is not an option
  # (or the value of --windows-host).
  local command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --windows-host) ((i++)) ;;
      -*) ;;
      *)
        command=${COMP_WORDS[i]}
        break
        ;;
    esac
  done

  local help
  if [ -z "${command}" ]; then
    if [ "${previous}" = "--windows-host" ]; then
      _qymhost_offer_files "${current}"
      return
    fi
    help=$("${program}" help 2>/dev/null) || return
    if [[ ${current} == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(sed -nE 's/^ +(-[a-zA-Z],)?(--[a-z-]+).*/\2/p' <<<"${help}")" -- "${current}")
    else
      mapfile -t COMPREPLY < <(compgen -W "$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"${help}")" -- "${current}")
    fi
    return
  fi

  if [ "${command}" = "help" ]; then
    help=$("${program}" help 2>/dev/null) || return
    mapfile -t COMPREPLY < <(compgen -W "$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"${help}")" -- "${current}")
    return
  fi

  local unquoted=${current#[\"\']}
  case ${previous} in
    -f | --formula)
      _qymhost_offer_list _qymhost_formulas "${unquoted}"
      return
      ;;
    -c | --calculate)
      _qymhost_offer_list _qymhost_calculate_modes "${unquoted}"
      return
      ;;
    -r | --rounding)
      _qymhost_offer_list _qymhost_rounding_modes "${unquoted}"
      return
      ;;
  esac

  help=$("${program}" help "${command}" 2>/dev/null) || return
  if [[ ${previous} == -* ]]; then
    # An option that takes a value: its help line shows the value's kind.
    local line
    line=$(grep -E -- "^ +(-[a-zA-Z],)?${previous}( |$)|^ +${previous},--" <<<"${help}" | head -n 1)
    if [[ ${line} =~ :\{([^}]*)\} ]]; then
      mapfile -t COMPREPLY < <(compgen -W "${BASH_REMATCH[1]//,/ }" -- "${current}")
      return
    fi
    if [[ ${line} =~ [A-Z]+ ]]; then
      _qymhost_offer_files "${current}"
      return
    fi
  fi
  if [[ ${current} == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(sed -nE 's/^ +-[a-zA-Z],(--[a-z-]+).*/\1/p; s/^ +(--[a-z-]+).*/\1/p' <<<"${help}")" -- "${current}")
    return
  fi
  # Module files and folders that lead to them.
  _qymhost_offer_files "${current}" '*.sem' '*.so'
}

complete -F _qymhost qymhost

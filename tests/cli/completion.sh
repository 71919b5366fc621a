#!/bin/bash
# The bash completion of quorvel-cli, with the script sourced as bash-completion
# sources it and the program it completes for: `quorvel-cli <TAB>` offers the
# commands and main options its --help lists, `quorvel-cli capture --<TAB>` the
# options `capture --help` lists, `--port <TAB>` the ports `ports` lists, and a
# word begun is completed among those alone. Each once on bash alone and once with
# bash-completion's own functions loaded, as an interactive shell on Debian has them.
#   completion.sh PROGRAM SCRIPT
set -euo pipefail
program=$1
script=$2
failures=0

# The program as the user's shell finds it, by its name.
PATH=$(dirname "$program"):$PATH
[ "$(command -v quorvel-cli)" = "$program" ] || { echo "FAIL: quorvel-cli on PATH is not $program"; exit 1; }
# A port folder of its own, so that `ports` says what this test made.
VELDOX_PORTS=$(mktemp -d)
export VELDOX_PORTS
trap 'rm -rf "$VELDOX_PORTS"' EXIT

# What a TAB after the words offers: completes WORD... (the last one the word being typed).
completes() {
    COMP_WORDS=(quorvel-cli "$@")
    COMP_CWORD=$#
    COMP_LINE="quorvel-cli $*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quorvel_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {
    local what=$1 got=$2 wanted=$3
    if [ -n "$wanted" ] && [ "$got" = "$wanted" ]; then
        echo "PASS: $what: $(echo "$got" | tr '\n' ' ')"
    else
        echo "FAIL: $what"
        diff <(echo "$wanted") <(echo "$got") | sed 's/^/  /' || true
        failures=$((failures + 1))
    fi
}

# The names at the start of the help's entries in one of its sections.
listed() {
    awk -v section="$1" '$0 == section ":" { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [^ ]/ { print $1 }'
}

commands=$(quorvel-cli --help | listed Commands)
main_options=$(quorvel-cli --help | listed Options)
capture_options=$(quorvel-cli capture --help | listed Options)
ports=$(quorvel-cli ports | sed -n 's/^\(COM[0-9]*\): .*/\1/p')

check_all() {
    complete -p quorvel-cli | grep -q -- '-F _quorvel_cli' || { echo "FAIL: $script registers no completion for quorvel-cli"; exit 1; }
    expect "quorvel-cli <TAB>" "$(completes '')" "$(printf '%s\n' $commands $main_options | sort)"
    expect "quorvel-cli capture --<TAB>" "$(completes capture --)" "$(echo "$capture_options" | sort)"
    expect "quorvel-cli capture --port <TAB>" "$(completes capture --port '')" "$(echo "$ports" | sort)"
    expect "quorvel-cli cap<TAB>" "$(completes cap)" "capture"
    expect "quorvel-cli capture --sp<TAB>" "$(completes capture --sp)" "--spectrum"
    expect "quorvel-cli link <TAB>" "$(completes link '')" "$(echo "$ports" | sort)"
}

# shellcheck source=/dev/null
source "$script"
echo "bash alone:"
check_all

bash_completion=/usr/share/bash-completion/bash_completion
[ -r "$bash_completion" ] || { echo "FAIL: $bash_completion is missing (the bash-completion package)"; exit 1; }
set +u
# shellcheck source=/dev/null
source "$bash_completion"
# shellcheck source=/dev/null
source "$script"
echo "with bash-completion:"
check_all
set -u

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }

# What the tests share, sourced from the source tree's top: a work folder, a port
# folder of the test's own (VELDOX_PORTS), the installed board started in it
# (start_board, from tools/lib/common.sh), and the end of every process the test
# started.
set -euo pipefail
source tools/lib/common.sh

work=${AUTOPKGTEST_TMP:-$(mktemp -d)}
export VELDOX_PORTS=$work/ports
mkdir -p "$VELDOX_PORTS"
BOARD_PROGRAM=/usr/bin/quorvel-board
BOARD_PID=
started=()

stop_started() {
    local pid
    for pid in "${started[@]}" "$BOARD_PID"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_started EXIT

pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    exit 1
}

# Waits until a command succeeds, for at most the seconds given: wait_for SECONDS
# COMMAND... (the command runs anew each time: a function, not a test of a value
# expanded once).
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

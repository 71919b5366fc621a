# Sourced by the session scripts beside it: start_xvfb SIZE starts a private Xvfb
# (SIZE such as 800x600) with its files in $work, sets xvfb_pid, and returns once it
# has said its display number (in $work/display), within the suite's deadline for
# what must come; if it does not, its log is shown and the script ends with 1.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 600); do
        [ -s "$work/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$work/display" ]; then
        cat "$work/xvfb.log" >&2
        echo "Xvfb did not start" >&2
        exit 1
    fi
}

# Sourced by the session scripts beside it. new_session_folder makes $work, a private
# folder for the session's files with $work/run (mode 0700, for XDG_RUNTIME_DIR); the
# folder and the Xvfb go when the script ends.
new_session_folder() {
    work=$(mktemp -d)
    xvfb_pid=
    trap end_session_folder EXIT
    mkdir -p "$work/run"
    chmod 700 "$work/run"
}

end_session_folder() {
    [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$work"
}

# start_xvfb SIZE starts a private Xvfb (SIZE such as 800x600) with its files in
# $work, sets xvfb_pid, and returns once it has said its display number, within the
# suite's deadline for what must come; if it does not, its log is shown and the script
# ends with 1. It then sets session_env, the command prefix that runs a program on
# that display with nothing of the caller's own session: no Wayland, X authority,
# session or accessibility bus of theirs.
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
    session_env=(env -u WAYLAND_DISPLAY -u WAYLAND_SOCKET -u XAUTHORITY -u DBUS_SESSION_BUS_ADDRESS
        -u AT_SPI_BUS_ADDRESS DISPLAY=":$(tr -d '[:space:]' <"$work/display")" XDG_RUNTIME_DIR="$work/run")
}

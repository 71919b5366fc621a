#!/usr/bin/env bash
# Runs a test inside a desktop session of its own, as a screen reader sees one: a
# private Xvfb, then a private D-Bus session bus with accessibility switched on (the
# AT-SPI bus and registry start from it on demand, as at-spi2-core installs them). The
# programs the test starts draw on that X server (QT_QPA_PLATFORM=xcb). The display
# comes first: the session bus hands its environment to what it starts, and the AT-SPI
# bus launcher looks for the display it was started with. Nothing of the caller's own
# session (display, Wayland, X authority, session or accessibility bus) is used.
# Everything the session started ends with it.
set -euo pipefail
source "$(dirname "$0")/xvfb.sh"
if [ "${QUORVEL_IN_SESSION-}" != 1 ]; then
    new_session_folder

    start_xvfb 800x600
    status=0
    "${session_env[@]}" dbus-run-session -- env QUORVEL_IN_SESSION=1 "$0" "$@" || status=$?
    exit "$status"
fi

cleanup() {
    # The AT-SPI bus launcher runs its own bus daemon; ending the launcher ends both.
    launcher=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus 2>/dev/null \
        | awk '/uint32/ {print $2}' || true)
    [ -n "$launcher" ] || return 0
    kill "$launcher" 2>/dev/null || return 0
    # Gone before the display it is connected to goes.
    for _ in $(seq 1 50); do
        kill -0 "$launcher" 2>/dev/null || return 0
        sleep 0.1
    done
}
trap cleanup EXIT

# Accessibility on, as a screen reader or the desktop's setting turns it on; this
# also starts the AT-SPI bus, on this session's display.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Set \
    string:org.a11y.Status string:IsEnabled variant:boolean:true >/dev/null

QT_QPA_PLATFORM=xcb "$@"

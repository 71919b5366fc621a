#!/usr/bin/env bash
# Runs a widget test as on a GNOME-like desktop: Qt's GTK 3 platform theme, with the
# desktop font QUORVEL_GTK_FONT (default "Cantarell 11") in GTK's settings. The theme
# needs an X display to start GTK, so a private Xvfb provides one; the test itself
# still draws off screen. Nothing of the caller's own session (display, Wayland, X
# authority, session or accessibility bus) reaches GTK.
set -euo pipefail
source "$(dirname "$0")/xvfb.sh"
new_session_folder
mkdir -p "$work/config/gtk-3.0"
printf '[Settings]\ngtk-font-name=%s\n' "${QUORVEL_GTK_FONT:-Cantarell 11}" >"$work/config/gtk-3.0/settings.ini"

start_xvfb 640x480
# GTK's own choice of backend from the caller's desktop goes too.
"${session_env[@]}" env -u GDK_BACKEND XDG_CONFIG_HOME="$work/config" \
    XDG_CURRENT_DESKTOP=GNOME QT_QPA_PLATFORMTHEME=gtk3 QT_QPA_PLATFORM=offscreen "$@"

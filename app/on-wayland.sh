#!/usr/bin/env bash
# Runs a program on a Wayland display of its own: a headless Sway or Weston
# (no screen, no input devices, no XWayland) that lives as long as the
# program does. Sway draws its clients' title bars; Weston, like GNOME,
# leaves them to the clients.
#
#   on-wayland.sh sway|weston PROGRAM [ARGUMENT...]
#
# Neither compositor runs as root, so as root it runs as nobody, from a
# runtime directory of nobody's; the program runs as its caller and finds the
# display by its full path.
set -euo pipefail

kind=$1
shift
compositor=$(mktemp -d)
client=$(mktemp -d)
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$compositor" "$client"
}
trap cleanup EXIT

# Each compositor runs a command of ours once its display is up, with
# WAYLAND_DISPLAY set: that command says so through a pipe.
mkfifo "$compositor/ready"
printf '#!/bin/sh\necho "$WAYLAND_DISPLAY" >"%s"\n' "$compositor/ready" >"$compositor/ready.sh"
chmod +x "$compositor/ready.sh"
case $kind in
sway)
    printf 'xwayland disable\nexec %s\n' "$compositor/ready.sh" >"$compositor/config"
    command=(sway --config "$compositor/config")
    ;;
weston)
    printf '[autolaunch]\npath=%s\n' "$compositor/ready.sh" >"$compositor/weston.ini"
    command=(weston --config="$compositor/weston.ini" --backend=headless-backend.so --use-pixman
             --idle-time=0)
    ;;
*)
    echo "on-wayland.sh: sway or weston, not $kind" >&2
    exit 2
    ;;
esac
as_nobody=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$compositor"
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$compositor" HOME="$compositor" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_nobody[@]}" "${command[@]}" >"$compositor/log" 2>&1 &
server=$!
# Held open for reading and writing, so that the wait ends when the
# compositor speaks or dies, not when a writer comes and goes.
exec 3<>"$compositor/ready"
display=
until read -r -t 1 display <&3; do
    if ! kill -0 "$server" 2>/dev/null; then
        echo "on-wayland.sh: $kind ended before its display was up:" >&2
        cat "$compositor/log" >&2
        exit 1
    fi
done

XDG_RUNTIME_DIR="$client" WAYLAND_DISPLAY="$compositor/$display" QT_QPA_PLATFORM=wayland "$@"

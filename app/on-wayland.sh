#!/usr/bin/env bash
# Runs a program on a Wayland display of its own: a headless Sway (no screen,
# no input devices, no XWayland) that lives as long as the program does.
#
#   on-sway.sh PROGRAM [ARGUMENT...]
#
# Sway refuses to run as root, so as root Sway runs as nobody, from a runtime
# directory of nobody's; the program runs as its caller and finds the display
# by its full path.
set -euo pipefail

compositor=$(mktemp -d)
client=$(mktemp -d)
sway=
cleanup() {
    if [ -n "$sway" ]; then
        kill "$sway" 2>/dev/null || true
        wait "$sway" 2>/dev/null || true
    fi
    rm -rf "$compositor" "$client"
}
trap cleanup EXIT

mkfifo "$compositor/ready"
# Sway runs its exec lines once its display is up, with WAYLAND_DISPLAY set.
cat >"$compositor/config" <<CONFIG
xwayland disable
exec echo "\$WAYLAND_DISPLAY" >"$compositor/ready"
CONFIG
as_nobody=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$compositor"
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$compositor" HOME="$compositor" \
    WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
    "${as_nobody[@]}" sway --config "$compositor/config" >"$compositor/sway.log" 2>&1 &
sway=$!
# Held open for reading and writing, so that the wait ends when Sway speaks
# or dies, not when a writer comes and goes.
exec 3<>"$compositor/ready"
display=
until read -r -t 1 display <&3; do
    if ! kill -0 "$sway" 2>/dev/null; then
        echo "on-sway.sh: sway ended before its display was up:" >&2
        cat "$compositor/sway.log" >&2
        exit 1
    fi
done

env -u DISPLAY XDG_RUNTIME_DIR="$client" WAYLAND_DISPLAY="$compositor/$display" QT_QPA_PLATFORM=wayland \
    "$@"

#!/usr/bin/env bash
# Run by on-sway.sh: the window starts on Sway, and on Sway itself rather than
# on the X display that is named too, since Sway draws title bars for it.
#
#   on-sway.sh opens-on-wayland.sh KESTRANO
set -euo pipefail

log=$(mktemp)
window=
trap '[ -z "$window" ] || kill "$window" 2>/dev/null || true; rm -f "$log"' EXIT
env -u QT_QPA_PLATFORM DISPLAY=:7013 QT_LOGGING_RULES='qt.qpa.plugin=true' "$1" 2>"$log" &
window=$!
until grep -q 'Successfully loaded Qt platform plugin' "$log"; do
    if ! kill -0 "$window" 2>/dev/null; then
        echo "the window ended before its platform started:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 0.05
done
tried=$(sed -n 's/.*Attempting to load Qt platform plugin "\([^"]*\)".*/\1/p' "$log" | tr '\n' ' ')
if [ "$tried" != "wayland " ]; then
    echo "the window tried the platforms: $tried" >&2
    cat "$log" >&2
    exit 1
fi

#!/usr/bin/env bash
# Run by on-wayland.sh: the window starts, and on the platform given, with an
# X display named too (one that does not answer, unless DISPLAY names one).
#
#   on-wayland.sh sway opens-on.sh wayland KESTRANO
#   xvfb-run -a on-wayland.sh weston opens-on.sh xcb KESTRANO
set -euo pipefail

expected=$1
log=$(mktemp)
window=
trap '[ -z "$window" ] || kill "$window" 2>/dev/null || true; rm -f "$log"' EXIT
env -u QT_QPA_PLATFORM DISPLAY="${DISPLAY:-:7013}" QT_LOGGING_RULES='qt.qpa.plugin=true' "$2" 2>"$log" &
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
if [ "$tried" != "$expected " ]; then
    echo "the window tried the platforms $tried, not $expected alone" >&2
    cat "$log" >&2
    exit 1
fi

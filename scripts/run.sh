#!/usr/bin/env bash
# Builds the tool and opens its window, with a local master server that
# serves the sample list when nothing answers on 127.0.0.1:27010 yet.
# Standard output carries the servers alone (without a display); the build
# and the master report on standard error.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${RUN_PACKAGES[@]}"

(cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release) >&2

bin=$ROOT/build-run
log=$(mktemp)
"$bin/tools/kestrano-master/kestrano-master" "$ROOT/data/servers.txt" 2>"$log" &
master=$!
trap '{ kill $master; wait $master; } 2>/dev/null || true; rm -f "$log"' EXIT
# A master that cannot bind the port ends at once: whatever already answers
# on the port is used instead.
if ! wait_for_master "$log" $master && ! grep -q 'already in use' "$log"; then
    cat "$log" >&2
    exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "kestrano: no display here, so no window. The same query from the command line:" >&2
    status=0
    "$bin/tools/kestrano-query/kestrano-query" 127.0.0.1:27010 || status=$?
    echo "kestrano: for the window, run this on a desktop, or: xvfb-run -a bash scripts/run.sh" >&2
    exit $status
fi
"$bin/app/kestrano"

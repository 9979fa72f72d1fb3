#!/usr/bin/env bash
# Builds the tool and opens its window, with a local master server that
# serves the sample list when nothing answers on 127.0.0.1:27010 yet.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}"

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" --target kestrano kestrano-query kestrano-master

# A master that cannot bind the port exits at once: something already serves there.
"$ROOT/build/tools/kestrano-master" "$ROOT/data/servers.txt" &
master=$!
trap 'kill $master 2>/dev/null; wait $master 2>/dev/null' EXIT
sleep 0.5

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "kestrano: no display here, so no window. The same query from the command line:" >&2
    status=0
    "$ROOT/build/tools/kestrano-query" --all || status=$?
    echo "kestrano: for the window, run this on a desktop, or: xvfb-run -a bash scripts/run.sh" >&2
    exit $status
fi
"$ROOT/build/app/kestrano"

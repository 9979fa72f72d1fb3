#!/usr/bin/env bash
# Builds the tool and opens its window.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${BUILD_PACKAGES[@]}" fonts-liberation2

configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" --target kestrano

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "kestrano: no display here. Run this on a desktop session, or under a virtual" >&2
    echo "display with: xvfb-run -a bash scripts/run.sh" >&2
    exit 1
fi
exec "$ROOT/build/app/kestrano"

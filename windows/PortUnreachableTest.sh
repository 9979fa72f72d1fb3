#!/usr/bin/env bash
# PortUnreachableTest.sh WINE STAGE PROBE: kestrano-query.exe asks a port
# where nothing listens; where the system says so, as Windows does, it ends
# at once with exit 3. Wine 8 does not say so to a UDP socket: the probe
# tells which this is, and the check is skipped (77) where it does not.
source "$(dirname "$0")/WineTesting.sh"
PROBE=$1

# free_port: a UDP port on 127.0.0.1 where nothing listens now.
free_port() {
    python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

if ! WINEPATH= "$WINE" "$PROBE" "$(free_port)"; then
    echo "not checked: this Wine does not tell a UDP socket of a port where nothing listens (Windows does)"
    exit 77
fi
started=$SECONDS
code=0
errors=$("$WINE" "$STAGE/kestrano-query.exe" --timeout 10 "127.0.0.1:$(free_port)" 2>&1 >/dev/null) || code=$?
echo "$errors"
[ $code -eq 3 ] && [ $((SECONDS - started)) -lt 2 ] && grep -q 'nothing listens' <<<"$errors"

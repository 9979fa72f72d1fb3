#!/usr/bin/env bash
# QueryInterruptTest.sh WINE STAGE: kestrano-query.exe, stopped by Ctrl+C
# while a master never answers, closes its JSON document and exits 130. The
# silent master says its port, and then when it is asked.
source "$(dirname "$0")/WineTesting.sh"

exec {silent}< <(exec python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
s.settimeout(60)
s.recvfrom(2048)
print("asked", flush=True)
s.settimeout(None)
s.recvfrom(2048)')
silent_pid=$!
trap 'kill $silent_pid 2>/dev/null; rm -rf "$RESULTS"' EXIT
read -r port <&$silent
(exec "$WINE" "$STAGE/kestrano-query.exe" --format json --timeout 600 "127.0.0.1:$port") >"$RESULTS/query.json" &
query=$!
read -r -t 60 asked <&$silent || { echo "kestrano-query.exe never asked" >&2; exit 1; }
kill -INT $query
code=0
wait $query || code=$?
[ $code -eq 130 ] || { echo "kestrano-query.exe exited $code, not 130" >&2; exit 1; }
python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1]))["complete"] is not False)' "$RESULTS/query.json"

#!/usr/bin/env bash
# MasterReloadTest.sh WINE STAGE LINUX_QUERY SERVERS: kestrano-master.exe
# loads its list again when the file is replaced (the file watch and the
# file stamps), and ends with its summary on Ctrl+C. Wine turns a SIGINT to
# the program into the console's Ctrl+C; the program is the process the
# subshell's exec started.
source "$(dirname "$0")/WineTesting.sh"
LINUX_QUERY=$1 SERVERS=$2

servers 10 >"$RESULTS/servers.txt"
start_windows_master "$RESULTS/master.log" "$(windows_path "$RESULTS/servers.txt")"
servers 20 >"$RESULTS/servers.new"
# Windows' own rename, which a file held open without FILE_SHARE_DELETE refuses.
(cd "$RESULTS" && "$WINE" cmd /c move /y servers.new servers.txt >/dev/null)
await 60 grep -q 'loaded 20 servers' "$RESULTS/master.log" || { echo "the list was not loaded again" >&2; exit 1; }
served=$("$LINUX_QUERY" -q "127.0.0.1:$PORT" | wc -l)
[ "$served" -eq 20 ] || { echo "the master served $served servers, not 20" >&2; exit 1; }
kill -INT $MASTER
wait $MASTER
tail -n 1 "$RESULTS/master.log" | grep '^kestrano-master: answered '

#!/usr/bin/env bash
# MetricsTest.sh WINE STAGE PYTHON SCRAPE_TEST SERVERS: kestrano-master.exe
# from the stage serves its figures to a scraper on Linux, the master's own
# metrics test given the master's ports.
source "$(dirname "$0")/WineTesting.sh"
PYTHON=$1 SCRAPE_TEST=$2 SERVERS=$3

servers 10 >"$RESULTS/servers.txt"
# It names its metrics address before it serves.
start_windows_master "$RESULTS/master.log" --metrics 127.0.0.1:0 "$(windows_path "$RESULTS/servers.txt")"
metrics=$(sed -n 's|.* metrics on http://127\.0\.0\.1:\([0-9]*\)/metrics\r$|\1|p' "$RESULTS/master.log")
status=0
"$PYTHON" "$SCRAPE_TEST" --running 127.0.0.1 "$PORT" "$metrics" || status=1
kill -INT $MASTER
wait $MASTER || status=1
[ $status -eq 0 ] || tail -n 5 "$RESULTS/master.log" >&2
exit $status

#!/usr/bin/env bash
# LinuxMasterTest.sh WINE STAGE WINDOW_TESTS LINUX_MASTER LINUX_QUERY SERVERS:
# under Wine, the programs ask a kestrano-master running on Linux for the
# sample list. kestrano-query.exe must print the 300 servers and nothing
# else, and the window must list what one request brings, as kestrano-query
# on Linux prints it.
source "$(dirname "$0")/WineTesting.sh"
WINDOW_TESTS=$1 LINUX_MASTER=$2 LINUX_QUERY=$3 SERVERS=$4
source "$(dirname "$0")/../scripts/common.sh"

"$LINUX_MASTER" --listen 127.0.0.1:0 "$SERVERS" 2>"$RESULTS/master.log" &
master=$!
trap 'kill $master; rm -rf "$RESULTS"' EXIT
wait_for_master "$RESULTS/master.log" $master
port=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$RESULTS/master.log")

"$WINE" "$STAGE/kestrano-query.exe" --master "127.0.0.1:$port" | tr -d '\r' >"$RESULTS/query.txt"
if [ "$(wc -l <"$RESULTS/query.txt")" -ne 300 ] ||
    grep -v -E '^([0-9]{1,3}\.){3}[0-9]{1,3}:[0-9]+$' "$RESULTS/query.txt"; then
    echo "kestrano-query.exe printed other than the 300 servers" >&2
    exit 1
fi

# One page, as the window asks for one; the exit code says there is more.
"$LINUX_QUERY" -q --max-pages 1 "127.0.0.1:$port" >"$RESULTS/one-reply.txt" || true
# The suite finds Qt's DLLs in Qt's build, as the suites do.
unset WINEPATH
KESTRANO_TEST_MASTER=127.0.0.1:$port KESTRANO_TEST_EXPECTED=$(windows_path "$RESULTS/one-reply.txt") \
    "$WINE" "$WINDOW_TESTS" listsWhatARealMasterSends

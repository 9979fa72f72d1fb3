#!/usr/bin/env bash
# kestrano-master binds an address this host does not have yet, says so, and
# answers once the address comes, as a service started before its network would.
# Shown in a user and network namespace of the test's own, where it may add
# the address. Arguments: kestrano-master, kestrano-query, a list file.
set -euo pipefail
if [ "${1:-}" != inside ]; then
    unshare --user --map-root-user --net true 2>/dev/null || { echo "no user or network namespace to be had" >&2; exit 77; }
    exec unshare --user --map-root-user --net bash "$0" inside "$@"
fi
master=$2 query=$3 list=$4
source "$(dirname "$0")/../../scripts/common.sh"

address=10.77.0.1
ip link set lo up
log=$(mktemp)
"$master" "$list" --listen $address:27010 2>"$log" &
running=$!
trap 'kill $running 2>/dev/null; rm -f "$log"' EXIT
wait_for_master "$log" $running || { cat "$log" >&2; exit 1; }
grep -q "$address is not on any interface yet; answers begin when it comes" "$log" \
    || { echo "the master did not say that $address is not there yet" >&2; cat "$log" >&2; exit 1; }

ip address add $address/32 dev lo
listed=$("$query" --master $address:27010 --all | wc -l)
expected=$(grep -c -E '^[0-9]' "$list")
[ "$listed" -eq "$expected" ] || { echo "listed $listed servers of $expected" >&2; exit 1; }
echo "bound before $address was there; listed its $listed servers once it came"

#!/usr/bin/env bash
# The unit's advice for a port below 1024, as far as it can be shown without
# systemd: a user of no privilege holding CAP_NET_BIND_SERVICE as an ambient
# capability (AmbientCapabilities= with PrivateUsers=no) binds one; root in
# a user namespace of its own (what PrivateUsers=yes makes) does not, since
# the host's network answers to the host's user namespace.
# Arguments: kestrano-master, a list file.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
master=$1
[ "$(id -u)" -eq 0 ] || { echo "setpriv needs root to change user" >&2; exit 77; }
unshare --user --map-root-user true 2>/dev/null || { echo "no user namespace to be had" >&2; exit 77; }

# Readable by all, as the service's list must be.
list=$(mktemp)
log=$(mktemp)
trap 'rm -f "$list" "$log"' EXIT
cp "$2" "$list"
chmod 644 "$list"

# serve WRAPPER... PORT: runs the master on 127.0.0.1:PORT through the
# wrapper; succeeds when it served, and leaves its log in $log.
serve() {
    local port=${*: -1} running
    "${@:1:$#-1}" "$master" "$list" --listen 127.0.0.1:"$port" 2>"$log" &
    running=$!
    wait_for_master "$log" $running || return 1
    kill $running
    wait $running || true
}

as_service=(setpriv --reuid=65534 --regid=65534 --clear-groups --bounding-set=-all,+net_bind_service
            --inh-caps=-all,+net_bind_service --ambient-caps=+net_bind_service)
served=
for port in $(seq 700 731); do
    if serve "${as_service[@]}" "$port"; then served=$port; break; fi
    grep -q 'in use' "$log" || { cat "$log" >&2; exit 1; }
done
[ -n "$served" ] || { echo "no free port from 700 to 731" >&2; exit 1; }
echo "an ambient CAP_NET_BIND_SERVICE binds 127.0.0.1:$served"

if serve unshare --user --map-root-user "$served"; then
    echo "root in a user namespace of its own bound 127.0.0.1:$served" >&2
    exit 1
fi
grep -q 'Permission denied' "$log" || { cat "$log" >&2; exit 1; }
echo "root in a user namespace of its own: $(tail -1 "$log")"

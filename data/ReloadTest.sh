#!/usr/bin/env bash
# The unit's reload as systemd runs it: its ExecReload= commands in turn,
# up to the first that fails. A list that would not load fails the reload,
# and the master goes on serving; a good one is loaded, on SIGHUP.
# Arguments: the unit (naming the built kestrano-master), a list file.
set -euo pipefail
source "$(dirname "$0")/../scripts/common.sh"
unit=$1
master=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
folder=$(mktemp -d)
list=$folder/servers.txt
log=$folder/log
cp "$2" "$list"
"$master" "$list" --listen 127.0.0.1:0 2>"$log" &
running=$!
trap 'kill $running 2>/dev/null; rm -rf "$folder"' EXIT
wait_for_master "$log" $running || { cat "$log" >&2; exit 1; }

# reload: runs the unit's ExecReload= commands, with the list and the
# master's process id for the unit's variables.
reload() {
    local line words listVariable='${KESTRANO_LIST}' pidVariable='$MAINPID'
    while read -r line; do
        read -r -a words <<<"$line"
        words=("${words[@]//"$listVariable"/$list}")
        words=("${words[@]//"$pidVariable"/$running}")
        "${words[@]}" >/dev/null || return 1
    done < <(sed -n 's/^ExecReload=//p' "$unit")
}

echo "10.0.0.1:1 region=9" >>"$list"
if reload; then
    echo "the reload of a list that does not load succeeded" >&2
    exit 1
fi
kill -0 $running || { echo "the master ended" >&2; cat "$log" >&2; exit 1; }

cp "$2" "$list"
echo "10.0.0.1:1 region=europe" >>"$list"
reload || { echo "the reload of a good list failed" >&2; exit 1; }
expected=$(( $(grep -c -E '^[0-9]' "$2") + 1 ))
until grep -q -E "loaded $expected servers from .* ms, on (a change to the file and )?SIGHUP$" "$log"; do
    kill -0 $running || { echo "the master ended" >&2; cat "$log" >&2; exit 1; }
    sleep 0.05
done
echo "a bad list failed the reload; a good one was loaded on SIGHUP"

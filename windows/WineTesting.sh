# What the checks of the programs under Wine share. Each is given the build's
# Wine wrapper and the stage first.
set -euo pipefail
WINE=$1
STAGE=$2
shift 2
# The programs run from the stage, with no path to Qt's build.
export WINEPATH=
RESULTS=$(mktemp -d)
trap 'rm -rf "$RESULTS"' EXIT

# windows_path PATH: PATH as Windows programs under Wine name it (drive Z: is /).
windows_path() {
    echo "Z:${1//\//\\}"
}

# await SECONDS COMMAND...: runs COMMAND until it succeeds; fails when
# SECONDS pass first.
await() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}

# servers N: the first N servers of the sample list SERVERS.
servers() {
    grep -m "$1" -E '^[0-9]' "$SERVERS"
}

# start_windows_master LOG ARGUMENT...: starts kestrano-master.exe from the
# stage, listening on a port of the system's choice, and waits until it says
# it serves; sets MASTER (the process) and PORT. Its lines end with CR LF.
start_windows_master() {
    local log=$1
    shift
    (exec "$WINE" "$STAGE/kestrano-master.exe" --listen 127.0.0.1:0 "$@") 2>"$log" &
    MASTER=$!
    await 120 grep -q 'serving' "$log" || { cat "$log" >&2; return 1; }
    PORT=$(sed -n 's/.* on 127\.0\.0\.1:\([0-9]*\)\r$/\1/p' "$log")
}

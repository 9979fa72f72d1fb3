#!/usr/bin/env bash
# Runs the suites that talk over sockets, to X or to Wayland, many times in a row, on the
# plain and on the sanitizer build, while two busy loops keep both cores
# loaded: a test that fails now and then shows itself here. The master's
# suites run more rounds on the plain build, where a round is quicker. Not
# part of the test command; it takes a while.
#
#   bash scripts/soak.sh                          # 10 rounds of each suite on each build, 30 of the master's on the plain one
#   ROUNDS=3 MASTER_ROUNDS=5 bash scripts/soak.sh
#
# The suites are those labelled soak, which the test presets soak and soak-sanitize run, and
# the master's, labelled master, which soak-master and soak-master-sanitize run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${TEST_PACKAGES[@]}"
rounds=${ROUNDS:-10}
master_rounds=${MASTER_ROUNDS:-30}
cd "$ROOT"

for preset in werror sanitize; do
    cmake --preset $preset >/dev/null
    cmake --build --preset $preset >&2
done

busy=()
for _ in 1 2; do
    (while :; do :; done) &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

passed=0 failed=0
# soak PRESET BUILD ROUNDS: runs the test preset's suites ROUNDS times on BUILD.
soak() {
    local preset=$1 build=$2 count=$3 round log
    for round in $(seq "$count"); do
        log=$ROOT/$build/$preset-$round.log
        if ctest --preset "$preset" >"$log" 2>&1; then
            passed=$((passed + 1))
            echo "$preset round $round: passed"
        else
            failed=$((failed + 1))
            echo "$preset round $round: FAILED, see $log"
            grep -E '^(FAIL!|   Loc:|.*\*\*\*Failed|metrics test:)' "$log" | head -20
        fi
    done
}
soak soak build "$rounds"
soak soak-master build "$master_rounds"
soak soak-sanitize build-sanitize "$rounds"
soak soak-master-sanitize build-sanitize "$rounds"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Runs the suites that talk over sockets, to X or to Wayland, many times in a row, on the
# plain and on the sanitizer build, while two busy loops keep both cores
# loaded: a test that fails now and then shows itself here. Not part of the
# test command; it takes a while.
#
#   bash scripts/soak.sh            # 10 rounds of each suite on each build
#   ROUNDS=3 bash scripts/soak.sh
#
# The suites are those labelled soak, which the test presets soak and soak-sanitize run.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${TEST_PACKAGES[@]}"
rounds=${ROUNDS:-10}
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
for soak in "soak build" "soak-sanitize build-sanitize"; do
    read -r preset build <<<"$soak"
    for round in $(seq "$rounds"); do
        log=$ROOT/$build/soak-$round.log
        if ctest --preset "$preset" >"$log" 2>&1; then
            passed=$((passed + 1))
            echo "$preset round $round: passed"
        else
            failed=$((failed + 1))
            echo "$preset round $round: FAILED, see $log"
            grep -E '^(FAIL!|   Loc:|.*\*\*\*Failed)' "$log" | head -20
        fi
    done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

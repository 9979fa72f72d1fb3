#!/usr/bin/env bash
# Runs the suites that talk over sockets, to X or to Wayland, many times in a row, on the
# plain and on the sanitizer build, while two busy loops keep both cores
# loaded: a test that fails now and then shows itself here. The master's
# suites run more rounds on the plain build, where a round is quicker. Not
# part of the test command; it takes a while.
#
#   bash scripts/soak.sh                          # 10 rounds of each suite on each build, 30 of the master's on the plain one
#   ROUNDS=3 MASTER_ROUNDS=5 bash scripts/soak.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${TEST_PACKAGES[@]}"
test_environment
rounds=${ROUNDS:-10}
master_rounds=${MASTER_ROUNDS:-30}
suites='^(net_tests|udp_endpoint_tests|window_tests|window_tests_on_x11|window_tests_on_wayland|display_check_tests|query_tool_tests|cli_tests)$'
master_suites='^(master_tool_tests|metrics_server_tests|master_metrics_scrape)$'

configure build "${TEST_BUILD_OPTIONS[@]}"
cmake --build "$ROOT/build" >&2
configure build-sanitize "${SANITIZE_BUILD_OPTIONS[@]}"
cmake --build "$ROOT/build-sanitize" >&2

busy=()
for _ in 1 2; do
    (while :; do :; done) &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT

passed=0 failed=0
# soak BUILD NAME SUITES ROUNDS: runs the suites ROUNDS times on BUILD.
soak() {
    local build=$1 name=$2 selected=$3 count=$4 round log
    for round in $(seq "$count"); do
        log=$ROOT/$build/soak-$name-$round.log
        if ctest --test-dir "$ROOT/$build" --output-on-failure -R "$selected" >"$log" 2>&1; then
            passed=$((passed + 1))
            echo "$build $name round $round: passed"
        else
            failed=$((failed + 1))
            echo "$build $name round $round: FAILED, see $log"
            grep -E '^(FAIL!|   Loc:|.*\*\*\*Failed|metrics test:)' "$log" | head -20
        fi
    done
}
soak build sockets "$suites" "$rounds"
soak build master "$master_suites" "$master_rounds"
soak build-sanitize sockets "$suites" "$rounds"
soak build-sanitize master "$master_suites" "$rounds"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

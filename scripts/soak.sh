#!/usr/bin/env bash
# Runs the suites that talk over sockets, to X or to Wayland, many times in a row, on the
# plain and on the sanitizer build, while two busy loops keep both cores
# loaded: a test that fails now and then shows itself here. Not part of the
# test command; it takes a while.
#
#   bash scripts/soak.sh            # 10 rounds of each suite on each build
#   ROUNDS=3 bash scripts/soak.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${TEST_PACKAGES[@]}"
test_environment
rounds=${ROUNDS:-10}
suites='^(net_tests|udp_endpoint_tests|window_tests|window_tests_on_x11|window_tests_on_wayland|display_check_tests|query_tool_tests|master_tool_tests|cli_tests)$'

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
for build in build build-sanitize; do
    for round in $(seq "$rounds"); do
        log=$ROOT/$build/soak-$round.log
        if ctest --test-dir "$ROOT/$build" --output-on-failure -R "$suites" >"$log" 2>&1; then
            passed=$((passed + 1))
            echo "$build round $round: passed"
        else
            failed=$((failed + 1))
            echo "$build round $round: FAILED, see $log"
            grep -E '^(FAIL!|   Loc:|.*\*\*\*Failed)' "$log" | head -20
        fi
    done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

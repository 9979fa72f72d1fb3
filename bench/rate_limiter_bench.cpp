// What one request costs the master's per-source budget when 1 K, 64 K or
// 1 M distinct sources take turns, at one request a minute each, so that
// most are refused, as in a flood. The table of budgets has a fixed size, so
// the cost must not grow with the sources. Prints Google Benchmark's table;
// the time column is the cost a request.

#include "RateLimiter.h"

#include <benchmark/benchmark.h>

namespace {

void BM_SourcesTakingTurns(benchmark::State &state)
{
    const auto sources = std::uint32_t(state.range(0));
    kestrano::RateLimiter limiter(1, kestrano::RateLimiter::LongestPrefix, {0x0123456789abcdef, 0xfedcba9876543210});
    auto now = kestrano::RateLimiter::Clock::now();
    std::uint32_t turn = 0;
    for (auto _ : state) {
        now += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(limiter.check(0x7f010000 + turn, now));
        turn = (turn + 1) % sources;
    }
}
BENCHMARK(BM_SourcesTakingTurns)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();

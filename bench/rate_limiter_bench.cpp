// What one request costs the master's per-source budget when its table of
// sources is full: a source it knows, and a newcomer that must take a place.
// Prints Google Benchmark's table; the time column is the cost a request.

#include "RateLimiter.h"

#include <benchmark/benchmark.h>

namespace {

constexpr std::size_t Sources = 4096;

// Fills the table with sources that have each spent their budget (one a minute).
void fill(RateLimiter &limiter, RateLimiter::Clock::time_point now)
{
    for (std::uint32_t source = 0; source < Sources; ++source)
        limiter.allow(source, now);
}

void BM_KnownSourceInAFullTable(benchmark::State &state)
{
    auto now = RateLimiter::Clock::now();
    RateLimiter limiter(1, Sources);
    fill(limiter, now);
    std::uint32_t source = 0;
    for (auto _ : state) {
        now += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(limiter.allow(source, now));
        source = (source + 1) % Sources;
    }
}
BENCHMARK(BM_KnownSourceInAFullTable);

void BM_NewcomerIntoAFullTable(benchmark::State &state)
{
    auto now = RateLimiter::Clock::now();
    RateLimiter limiter(1, Sources);
    fill(limiter, now);
    std::uint32_t source = Sources;
    for (auto _ : state) {
        now += std::chrono::microseconds(1);
        benchmark::DoNotOptimize(limiter.allow(source++, now));
    }
}
BENCHMARK(BM_NewcomerIntoAFullTable);

} // namespace

BENCHMARK_MAIN();

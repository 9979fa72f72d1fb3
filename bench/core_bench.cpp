// The core's costs per reply datagram of 231 entries and per request, with
// a memcpy of the same bytes as the floor. Prints Google Benchmark's table,
// then each case's time as a multiple of the floor, measured in this run.

#include "Reply.h"
#include "Request.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

std::string replyDatagram()
{
    std::string bytes(kestrano::ReplyHeader);
    for (int k = 0; k < 231; ++k)
        kestrano::appendEntryBytes(bytes, {{203, 0, 113, std::uint8_t(k)}, std::uint16_t(27015 + k)});
    return bytes;
}

void BM_MemcpyFloor(benchmark::State &state)
{
    const std::string datagram = replyDatagram();
    std::string copy(datagram.size(), '\0');
    for (auto _ : state) {
        std::memcpy(copy.data(), datagram.data(), datagram.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * datagram.size());
}
BENCHMARK(BM_MemcpyFloor);

void BM_DecodeReplyLines(benchmark::State &state)
{
    const std::string datagram = replyDatagram();
    std::string lines;
    for (auto _ : state) {
        lines.clear();
        kestrano::appendReplyLines(lines, datagram);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(state.iterations() * datagram.size());
    state.counters["entries/s"] = benchmark::Counter(double(state.iterations()) * 231,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeReplyLines);

void BM_BuildRequest(benchmark::State &state)
{
    kestrano::QueryFilters filters;
    filters.secure = filters.linuxOnly = filters.notFull = true;
    filters.map = "harbor";
    for (auto _ : state) {
        const std::string request = kestrano::buildRequest(kestrano::regionCode("Europe"),
                                                           kestrano::filterText(filters));
        benchmark::DoNotOptimize(request.data());
    }
}
BENCHMARK(BM_BuildRequest);

// Keeps each case's time per iteration so that the ratios can follow the table.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.times["BM_MemcpyFloor"];
    std::printf("\n| case | time per op | vs memcpy of one reply |\n|---|---|---|\n");
    for (const auto &[name, time] : reporter.times)
        std::printf("| %s | %.1f ns | %.1fx |\n", name.c_str(), time, floor > 0 ? time / floor : 0.0);
    benchmark::Shutdown();
}

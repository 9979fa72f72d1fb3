// What EntrySet costs when the master picks its entries: ENTRIES entries that
// the set's former mix (fixed and public) sent into one probe cluster, against
// as many ordinary ones (10.x.y.z, one after another, port 27015). The two are
// filled into a fresh set in turns, first one then the other, ROUNDS times;
// prints each round's times and their ratio, then the medians and the spread.
//
//   entry_set_bench [ENTRIES [ROUNDS]]    default 300,000 entries, 7 rounds

#include "EntrySet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Entries = std::vector<kestrano::ServerEntry>;

// The slots at the start of the table that the chosen entries all fall in.
constexpr std::uint64_t Cluster = 1024;

// The mix EntrySet used before it took a key of its own: anyone could
// compute where an entry would land.
std::uint64_t formerMix(std::uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    return key ^ (key >> 33);
}

// The entry whose 48 bits (address, then port) are bits.
kestrano::ServerEntry entryOf(std::uint64_t bits)
{
    return {{std::uint8_t(bits >> 40), std::uint8_t(bits >> 32), std::uint8_t(bits >> 24), std::uint8_t(bits >> 16)},
            std::uint16_t(bits)};
}

Entries ordinaryEntries(std::size_t count)
{
    Entries entries;
    for (std::uint64_t n = 0; n < count; ++n)
        entries.push_back(entryOf((0x0A000000u + n + 1) << 16 | 27015));
    return entries;
}

// The slots of the table that the former set held at count entries: it
// started at 1,024 and doubled past three quarters full.
std::uint64_t formerCapacity(std::size_t count)
{
    std::uint64_t capacity = 1024;
    while (count * 4 > capacity * 3)
        capacity *= 2;
    return capacity;
}

// Entries from 10.0.0.0:0 on whose former slot (their 48 bits plus one,
// mixed) is among the first Cluster: in every table the former set grew
// through, they fell into one run of slots, and each probed past all before.
Entries chosenEntries(std::size_t count)
{
    const std::uint64_t mask = formerCapacity(count) - 1;
    Entries entries;
    for (std::uint64_t bits = std::uint64_t(0x0A000000) << 16; entries.size() < count; ++bits) {
        if ((formerMix(bits + 1) & mask) < Cluster)
            entries.push_back(entryOf(bits));
    }
    return entries;
}

// Milliseconds to put entries into a fresh set.
double fillMs(const Entries &entries)
{
    const auto start = std::chrono::steady_clock::now();
    kestrano::EntrySet set;
    for (const kestrano::ServerEntry &entry : entries)
        set.insert(entry);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    if (set.size() != entries.size())
        std::printf("the set holds %zu of %zu entries\n", set.size(), entries.size());
    return elapsed.count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (count == 0 || rounds < 1) {
        std::fprintf(stderr, "usage: entry_set_bench [ENTRIES [ROUNDS]]\n");
        return 2;
    }
    const Entries ordinary = ordinaryEntries(count);
    const Entries chosen = chosenEntries(count);
    fillMs(ordinary); // the first fill also pays for the allocator's first pages

    std::printf("EntrySet, %zu entries, %d rounds\n\n", count, rounds);
    std::printf("| round | ordinary ms | chosen ms | chosen / ordinary |\n");
    std::printf("|-------|-------------|-----------|-------------------|\n");
    std::vector<double> ordinaryTimes, chosenTimes, ratios;
    for (int round = 0; round < rounds; ++round) {
        // Each goes first in every other round, so that neither always pays for the other's leftovers.
        const bool chosenFirst = round % 2 == 1;
        const double first = fillMs(chosenFirst ? chosen : ordinary);
        const double second = fillMs(chosenFirst ? ordinary : chosen);
        ordinaryTimes.push_back(chosenFirst ? second : first);
        chosenTimes.push_back(chosenFirst ? first : second);
        ratios.push_back(chosenTimes.back() / ordinaryTimes.back());
        std::printf("| %5d | %11.1f | %9.1f | %16.2fx |\n", round + 1, ordinaryTimes.back(), chosenTimes.back(),
                    ratios.back());
    }
    std::printf("\nmedian: ordinary %.1f ms, chosen %.1f ms, %.2fx; ratio from %.2fx to %.2fx\n", median(ordinaryTimes),
                median(chosenTimes), median(chosenTimes) / median(ordinaryTimes),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}

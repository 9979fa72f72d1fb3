/*
 * Checks that EntrySet tells first insertions from repeats, on a few edge entries and then against
 * a std::set fed the same entries. The draws are fixed, while the set's own random seed changes
 * where keys land in each run.
 */
#include "EntrySet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace kestrano;

namespace {

ServerEntry entryNumber(std::uint64_t n)
{
    return {{std::uint8_t(n >> 40), std::uint8_t(n >> 32), std::uint8_t(n >> 24), std::uint8_t(n >> 16)},
            std::uint16_t(n)};
}

} // namespace

TEST(EntrySetTest, TellsNewEntriesFromRepeats)
{
    EntrySet set;
    // No table is allocated yet, so this takes the early return in contains().
    EXPECT_FALSE(set.contains({}));
    EXPECT_TRUE(set.insert({{10, 0, 0, 1}, 27015}));
    EXPECT_FALSE(set.insert({{10, 0, 0, 1}, 27015}));
    EXPECT_TRUE(set.insert({{10, 0, 0, 1}, 27016})) << "another port is another server";
    EXPECT_TRUE(set.insert({})) << "even the all-zero entry has a key of its own";
    EXPECT_TRUE(set.insert({{255, 255, 255, 255}, 65535}));
    EXPECT_FALSE(set.insert({{255, 255, 255, 255}, 65535}));
    EXPECT_EQ(set.size(), 4u);
}

TEST(EntrySetTest, AgreesWithAnOrderedSetThroughGrowth)
{
    // Random entries with many repeats, across several doublings of the table.
    std::mt19937_64 random(1102);
    EntrySet set;
    std::set<ServerEntry> reference;
    for (int i = 0; i < 200000; ++i) {
        const ServerEntry entry = entryNumber(random() % 150000);
        ASSERT_EQ(set.insert(entry), reference.insert(entry).second) << i;
    }
    EXPECT_EQ(set.size(), reference.size());
    // Numbers that were never drawn are looked up too.
    for (std::uint64_t n = 0; n < 150000; n += 7)
        EXPECT_EQ(set.contains(entryNumber(n)), reference.count(entryNumber(n)) == 1) << n;
}

#include "ServedList.h"

#include <gtest/gtest.h>

using namespace kestrano;

namespace {

std::shared_ptr<const ServerIndex> servers(std::uint8_t count)
{
    std::vector<ServerRecord> records;
    for (std::uint8_t n = 1; n <= count; ++n)
        records.push_back({.entry = {{10, 0, 0, n}, n}});
    return std::make_shared<const ServerIndex>(records);
}

} // namespace

// The loads one after another: the first taken is the start's, each later
// one a reload or a failure that serves the list before on, and the facts
// always those of the list served.
TEST(ServedListTest, EachLoadMakesTheNext)
{
    const ServedList none;
    EXPECT_EQ(none.loads, ListLoads{});

    const ServedList failedStart = none.afterLoad(nullptr, 0.5, 100);
    EXPECT_EQ(failedStart.servers, nullptr);
    EXPECT_EQ(failedStart.loads, (ListLoads{.failedReloads = 1}));

    const auto first = servers(3);
    const ServedList started = none.afterLoad(first, 0.25, 100);
    EXPECT_EQ(started.servers, first);
    EXPECT_EQ(started.loads, (ListLoads{.lastReloadTaken = true, .loadedAt = 100, .loadSeconds = 0.25}));

    const ServedList failed = started.afterLoad(nullptr, 2, 200);
    EXPECT_EQ(failed.servers, first) << "the list before is served on";
    EXPECT_EQ(failed.loads, (ListLoads{.failedReloads = 1, .loadedAt = 100, .loadSeconds = 0.25}));

    const auto second = servers(4);
    const ServedList reloaded = failed.afterLoad(second, 1, 300);
    EXPECT_EQ(reloaded.servers, second);
    EXPECT_EQ(reloaded.loads,
              (ListLoads{.reloads = 1, .failedReloads = 1, .lastReloadTaken = true, .loadedAt = 300, .loadSeconds = 1}));
    EXPECT_EQ(started.servers, first) << "a value once made never changes";
}

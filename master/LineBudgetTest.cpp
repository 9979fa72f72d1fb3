/*
 * Drives the budget with made-up times, so no test waits on a real clock.
 */
#include "LineBudget.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

using namespace kestrano;

namespace {

// A whole second, so that an offset of 1000ms falls exactly on the next one.
const LineBudget::Clock::time_point Start{100s};

// Offers a line at each of times; whether each was let through.
std::vector<bool> offer(LineBudget &budget, const std::vector<LineBudget::Clock::duration> &times)
{
    std::vector<bool> taken;
    for (auto at : times) {
        std::uint64_t heldBackSince = 0;
        taken.push_back(budget.take(Start + at, heldBackSince));
    }
    return taken;
}

} // namespace

TEST(LineBudgetTest, LetsThroughItsLinesEachSecond)
{
    LineBudget budget(2);
    // Two lines fill second 100, so 200ms and 999ms are refused; 1000ms opens second 101, where
    // 1600ms comes third.
    EXPECT_EQ(offer(budget, {0ms, 100ms, 200ms, 999ms, 1000ms, 1500ms, 1600ms}),
              (std::vector<bool>{true, true, false, false, true, true, false}));
    EXPECT_EQ(budget.heldBack(), 3u);
}

TEST(LineBudgetTest, TheNextLineTellsWhatWasHeldBack)
{
    LineBudget budget(1);
    // Starts at 99 to show that take() itself writes the 0.
    std::uint64_t heldBackSince = 99;
    ASSERT_TRUE(budget.take(Start, heldBackSince));
    EXPECT_EQ(heldBackSince, 0u);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(budget.take(Start + 10ms, heldBackSince));
    ASSERT_TRUE(budget.take(Start + 1s, heldBackSince));
    EXPECT_EQ(heldBackSince, 4u);
    // Nothing was refused since the last line, so 0 is told while the total stays 4.
    ASSERT_TRUE(budget.take(Start + 2s, heldBackSince));
    EXPECT_EQ(heldBackSince, 0u);
    EXPECT_EQ(budget.heldBack(), 4u);
}

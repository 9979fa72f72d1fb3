/*
 * Drives RateLimiter with made-up times instead of the real clock, so refills and sweeps are exact
 * and no test sleeps.
 */
#include "RateLimiter.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

class RateLimiterTest : public testing::Test
{
protected:
    RateLimiter::Clock::time_point start = RateLimiter::Clock::time_point() + 1h;
};

TEST_F(RateLimiterTest, AllowsTheBudgetThenRefills)
{
    RateLimiter limiter(60);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(limiter.allow(1, start)) << i;
    EXPECT_FALSE(limiter.allow(1, start));
    EXPECT_TRUE(limiter.allow(2, start)) << "another source has its own budget";
    // Half a second refills 0.5 tokens, too few to spend, but they stay for the next call.
    EXPECT_FALSE(limiter.allow(1, start + 500ms));
    EXPECT_TRUE(limiter.allow(1, start + 1s)) << "one request a second comes back";
    EXPECT_FALSE(limiter.allow(1, start + 1s));
}

TEST_F(RateLimiterTest, TableStaysBoundedUnderManySources)
{
    RateLimiter limiter(60, 100);
    for (std::uint32_t source = 0; source < 10000; ++source)
        limiter.allow(source, start);
    // Each admitted source has 59 of 60 tokens left, so sweeps at the same instant drop none.
    EXPECT_EQ(limiter.trackedSources(), 100u);
    EXPECT_FALSE(limiter.allow(20000, start)) << "a full table of active sources refuses new ones";
}

TEST_F(RateLimiterTest, ForgetsIdleSources)
{
    RateLimiter limiter(60, 100);
    for (std::uint32_t source = 0; source < 100; ++source)
        limiter.allow(source, start);
    // All 100 are full again by now, so the sweep leaves just the newcomer.
    EXPECT_TRUE(limiter.allow(20000, start + 61s));
    EXPECT_EQ(limiter.trackedSources(), 1u);
}

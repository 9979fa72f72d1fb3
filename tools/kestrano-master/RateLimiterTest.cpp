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
    EXPECT_FALSE(limiter.allow(1, start + 500ms));
    EXPECT_TRUE(limiter.allow(1, start + 1s)) << "one request a second comes back";
    EXPECT_FALSE(limiter.allow(1, start + 1s));
}

TEST_F(RateLimiterTest, AFullTableLetsNewcomersIn)
{
    // A flood of addresses fills the table, each using up its budget.
    RateLimiter limiter(1, 100);
    for (std::uint32_t source = 0; source < 10000; ++source)
        ASSERT_TRUE(limiter.allow(source, start)) << source;
    EXPECT_EQ(limiter.trackedSources(), 100u);
    EXPECT_EQ(limiter.evictedSources(), 9900u);

    EXPECT_TRUE(limiter.allow(20000, start + 1ms)) << "a newcomer is not locked out";
    EXPECT_EQ(limiter.trackedSources(), 100u);
    EXPECT_FALSE(limiter.allow(20000, start + 2ms)) << "and has its own budget from then on";
    EXPECT_FALSE(limiter.allow(9999, start + 3ms)) << "a source still tracked keeps its spent budget";
}

TEST_F(RateLimiterTest, TheSourceSeenLeastRecentlyMakesRoom)
{
    RateLimiter limiter(1, 3);
    for (std::uint32_t source : {1u, 2u, 3u})
        ASSERT_TRUE(limiter.allow(source, start));
    EXPECT_FALSE(limiter.allow(1, start + 1ms)); // 1 is now the most recently seen
    EXPECT_TRUE(limiter.allow(4, start + 2ms));  // so 2 makes room
    EXPECT_FALSE(limiter.allow(1, start + 3ms)) << "1 was kept, with its spent budget";
    EXPECT_FALSE(limiter.allow(3, start + 4ms)) << "3 was kept, with its spent budget";
    EXPECT_TRUE(limiter.allow(2, start + 5ms)) << "2 was forgotten";
}

TEST_F(RateLimiterTest, ForgetsIdleSources)
{
    RateLimiter limiter(60, 100);
    for (std::uint32_t source = 0; source < 100; ++source)
        limiter.allow(source, start);
    EXPECT_TRUE(limiter.allow(20000, start + 61s));
    EXPECT_EQ(limiter.trackedSources(), 1u);
}

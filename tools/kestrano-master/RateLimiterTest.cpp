#include "RateLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = RateLimiter::Clock;
using Verdict = RateLimiter::Verdict;

// A fixed key, so that which sources share a slot is the same on every run.
constexpr RateLimiter::Key TestKey{0x0123456789abcdef, 0xfedcba9876543210};
// Later than the zero time a new slot holds in fullAt and quietUntil, so every slot starts with
// its budget whole and no refusal told.
const Clock::time_point Start = Clock::time_point() + 1h;

} // namespace

// Names a verdict in a failure message.
void PrintTo(RateLimiter::Verdict verdict, std::ostream *out)
{
    // Indexed by the enum's value, so the names must keep Verdict's order. The function stands
    // outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of the
    // type printed.
    constexpr const char *names[] = {"Allowed", "RefusedFirst", "Refused"};
    *out << names[int(verdict)];
}

namespace {

// How many of count requests from source at now are allowed.
int allowedOf(RateLimiter &limiter, std::uint32_t source, Clock::time_point now, int count)
{
    // now stays the same throughout, so nothing refills during the count. A refusal draws nothing
    // from the budget, so callers can ask for one more than it holds to see where it ends.
    int allowed = 0;
    for (int i = 0; i < count; ++i)
        allowed += limiter.check(source, now) == Verdict::Allowed;
    return allowed;
}

// 127.1.0.1 on: the addresses a flood on loopback comes from.
std::uint32_t address(int n)
{
    return 0x7f010001u + std::uint32_t(n);
}

} // namespace

TEST(RateLimiterTest, AllowsTheBudgetThenRefills)
{
    RateLimiter limiter(60, 65536, TestKey);
    EXPECT_EQ(allowedOf(limiter, 1, Start, 61), 60);
    EXPECT_EQ(allowedOf(limiter, 2, Start, 1), 1) << "another source has its own budget";
    EXPECT_EQ(allowedOf(limiter, 1, Start + 500ms, 1), 0);
    EXPECT_EQ(allowedOf(limiter, 1, Start + 1s, 2), 1) << "one request a second comes back";
}

struct Refill
{
    const char *name;
    int perMinute;
    // Counted from Start, when the budget was spent.
    Clock::duration after;
    int allowed;
};

class RateLimiterRefillTest : public testing::TestWithParam<Refill>
{
};

// A source spends its whole budget, then asks for as much again later.
TEST_P(RateLimiterRefillTest, RefillsWithTime)
{
    const Refill row = GetParam();
    RateLimiter limiter(row.perMinute, 65536, TestKey);
    ASSERT_EQ(allowedOf(limiter, 1, Start, row.perMinute + 1), row.perMinute);
    EXPECT_EQ(allowedOf(limiter, 1, Start + row.after, row.perMinute + 1), row.allowed);
}

// With a clock in nanoseconds, 7 a minute gives an interval of 8571428572 ns, rounded up, and
// seven of them take 60 s and 4 ns. So after exactly a minute the budget is 4 ns short of whole
// and only 6 pass; a millisecond more gives all 7. At 1 a minute the burst is 0, so 59999 ms is
// too early and 60 s is enough.
INSTANTIATE_TEST_SUITE_P(
    Rows, RateLimiterRefillTest,
    testing::Values(Refill{"NothingInHalfAnInterval", 60, 500ms, 0},
                    Refill{"OneAfterOneInterval", 60, 1s, 1},
                    Refill{"HalfAfterHalfAMinute", 60, 30s, 30},
                    Refill{"NoMoreThanABurstAfterLong", 60, 10min, 60},
                    Refill{"OneAMinuteNotBefore", 1, 59999ms, 0},
                    Refill{"OneAMinuteAfterAMinute", 1, 1min, 1},
                    Refill{"ASeventhOfAMinute", 7, 8572ms, 1},
                    Refill{"RoundedToTheStrictSide", 7, 1min, 6},
                    Refill{"WholeAgainAfterAMinuteAndABit", 7, 1min + 1ms, 7}),
    [](const testing::TestParamInfo<Refill> &info) { return std::string(info.param.name); });

struct Crowd
{
    const char *name;
    int sources;
    std::size_t slots;
    int perMinute;
    int firstRoundAtLeast; // sources that share no slot are answered
};

class RateLimiterCrowdTest : public testing::TestWithParam<Crowd>
{
};

// Sources take turns for three rounds, 20 s apart, each asking for more than
// its budget: however many they are, none gets more than its own budget and
// what 40 s refill, and the sources of one slot no more than one budget.
TEST_P(RateLimiterCrowdTest, NoSourceExceedsItsBudget)
{
    const Crowd row = GetParam();
    RateLimiter limiter(row.perMinute, row.slots, TestKey);
    std::vector<int> answered(std::size_t(row.sources), 0);
    std::vector<int> perRound;
    for (int round = 0; round < 3; ++round) {
        int answers = 0;
        for (int source = 0; source < row.sources; ++source) {
            const int allowed = allowedOf(limiter, address(source), Start + round * 20s, row.perMinute + 1);
            answered[std::size_t(source)] += allowed;
            answers += allowed;
        }
        perRound.push_back(answers);
    }
    const int refill = row.perMinute * 40 / 60;
    const int budget = row.perMinute + refill;
    EXPECT_LE(*std::max_element(answered.begin(), answered.end()), budget);
    const int budgets = int(std::min<std::size_t>(std::size_t(row.sources), row.slots));
    EXPECT_LE(perRound[0], budgets * row.perMinute);
    EXPECT_LE(perRound[1] + perRound[2], budgets * refill);
    EXPECT_GE(perRound[0], row.firstRoundAtLeast * row.perMinute);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RateLimiterCrowdTest,
    testing::Values(Crowd{"FewerSourcesThanSlots", 4096, 65536, 1, 3900},
                    Crowd{"OneMoreSource", 4097, 65536, 1, 3900},
                    Crowd{"AsManySourcesAsSlots", 65536, 65536, 1, 40000},
                    Crowd{"MoreSourcesThanSlots", 4097, 4096, 1, 2400},
                    Crowd{"ABudgetOfThree", 4097, 65536, 3, 3900},
                    Crowd{"EveryoneInOneSlot", 1000, 1, 2, 1}),
    [](const testing::TestParamInfo<Crowd> &info) { return std::string(info.param.name); });

TEST(RateLimiterTest, SourcesInOneSlotShareItsBudget)
{
    RateLimiter limiter(2, 1, TestKey);
    EXPECT_EQ(allowedOf(limiter, 1, Start, 1), 1);
    EXPECT_EQ(limiter.sharedRequests(), 0u) << "a whole budget is no one's yet";
    EXPECT_EQ(allowedOf(limiter, 2, Start, 2), 1) << "what 1 spent is gone for 2 as well";
    EXPECT_EQ(limiter.sharedRequests(), 1u) << "counted when another source drew on it last";
    EXPECT_EQ(allowedOf(limiter, 1, Start, 1), 0);
    EXPECT_EQ(limiter.sharedRequests(), 2u);
    EXPECT_EQ(allowedOf(limiter, 2, Start + 1min, 2), 2) << "a budget whole again";
    EXPECT_EQ(limiter.sharedRequests(), 2u) << "is shared with no one";
}

TEST(RateLimiterTest, TellsTheFirstRefusalOfAMinute)
{
    RateLimiter limiter(1, 1, TestKey);
    const std::vector<std::pair<Clock::duration, Verdict>> expected = {
        {0s, Verdict::Allowed},
        {1s, Verdict::RefusedFirst},
        {2s, Verdict::Refused},
        {60s, Verdict::Allowed},
        {60s, Verdict::Refused}, // within the minute since the first
        {61s, Verdict::RefusedFirst},
    };
    for (const auto &[after, verdict] : expected)
        EXPECT_EQ(limiter.check(1, Start + after), verdict) << (after / 1s) << " s";
    EXPECT_EQ(limiter.check(2, Start + 62s), Verdict::Refused) << "another source in the slot is told of already";
}

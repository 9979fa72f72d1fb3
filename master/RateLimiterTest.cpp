/*
 * Checks how budgets are spent, refilled and shared by handing check() times set as offsets from
 * Start, so that no test waits. allowedOf sends a burst at one instant and counts what is let
 * through; where the exact verdict matters, check() is called directly. Each test makes a limiter
 * of its own, so no budget carries over, but within a test the order of calls decides the results.
 * A fixed key settles which networks share a slot, and a table of one slot forces sharing where a
 * test wants it.
 */
#include "RateLimiter.h"

#include "RulesTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace kestrano;
using namespace std::chrono_literals;

namespace {

using Clock = RateLimiter::Clock;
using Verdict = RateLimiter::Verdict;

using fixed::Start;
// Another key spreads the networks differently: sources 1 and 2 could then meet in one slot, and
// the crowd rows' lower limits might no longer hold.
constexpr RateLimiter::Key TestKey = fixed::Key;

} // namespace

namespace kestrano {

// Names a verdict in a failure message.
void PrintTo(RateLimiter::Verdict verdict, std::ostream *out)
{
    // Indexed by the verdict's value, so the names must keep the order of the enum. gtest finds
    // PrintTo through the namespace of its argument's type, which is why it stands in kestrano.
    constexpr const char *names[] = {"Allowed", "RefusedFirst", "Refused"};
    *out << names[int(verdict)];
}

} // namespace kestrano

namespace {

// How many of count requests from source at now are allowed.
int allowedOf(RateLimiter &limiter, std::uint32_t source, Clock::time_point now, int count)
{
    int allowed = 0;
    // All at the same now, so nothing refills between the requests, and a refused one does not
    // push the refill further off.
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
    // One request is worth 1 s and the burst reaches 59 s ahead. Sixty requests move fullAt to
    // Start + 60 s, so the 61st is refused; at 1 s the limit is 60 s again, and one more fits.
    RateLimiter limiter(60, 32, TestKey, 65536);
    EXPECT_EQ(allowedOf(limiter, 1, Start, 61), 60);
    EXPECT_EQ(allowedOf(limiter, 2, Start, 1), 1) << "another source has its own budget";
    EXPECT_EQ(allowedOf(limiter, 1, Start + 500ms, 1), 0);
    EXPECT_EQ(allowedOf(limiter, 1, Start + 1s, 2), 1) << "one request a second comes back";
}

struct Refill
{
    // Becomes part of the test's name, where gtest takes only letters, digits and underscores, and
    // no two rows may have the same.
    const char *name;
    int perMinute;
    // Time between the burst that spends the budget and the second burst.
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
    RateLimiter limiter(row.perMinute, 32, TestKey, 65536);
    // Asks for one more than the budget, to show that it is spent; otherwise the second burst
    // would prove nothing about refilling.
    ASSERT_EQ(allowedOf(limiter, 1, Start, row.perMinute + 1), row.perMinute);
    EXPECT_EQ(allowedOf(limiter, 1, Start + row.after, row.perMinute + 1), row.allowed);
}

// A seventh of a minute is rounded up to the clock's tick, so seven intervals last slightly over a
// minute. At 1min only six requests fit; 1 ms later fullAt has passed and all seven do. After
// 10min there are still only 60, as time beyond a whole budget is not saved up.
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
    int sources; // 127.1.0.1 on
    int prefixLength;
    std::size_t slots;
    int perMinute;
    int firstRoundAtLeast; // networks whose budgets are answered whole: those that share no slot
};

class RateLimiterCrowdTest : public testing::TestWithParam<Crowd>
{
};

// Sources take turns for three rounds, 20 s apart, each asking for more than
// its budget: however many they are, none gets more than its network's
// budget and what 40 s refill, and the networks of one slot, however many
// addresses they spoof, no more than one budget.
TEST_P(RateLimiterCrowdTest, NoNetworkExceedsItsBudget)
{
    const Crowd row = GetParam();
    RateLimiter limiter(row.perMinute, row.prefixLength, TestKey, row.slots);
    std::vector<int> answered(std::size_t(row.sources), 0);
    std::vector<int> perRound;
    for (int round = 0; round < 3; ++round) {
        int answers = 0;
        for (int source = 0; source < row.sources; ++source) {
            // All sources of a round ask at the same instant, so the first to reach a slot can
            // take everything it has left.
            const int allowed = allowedOf(limiter, address(source), Start + round * 20s, row.perMinute + 1);
            answered[std::size_t(source)] += allowed;
            answers += allowed;
        }
        perRound.push_back(answers);
    }
    // Rounded down, as part of a request is never answered: 5 a minute gives 3 in 40 s, and 1 a
    // minute gives none.
    const int refill = row.perMinute * 40 / 60;
    const int budget = row.perMinute + refill;
    EXPECT_LE(*std::max_element(answered.begin(), answered.end()), budget);
    // The shift stays below 32 because the rows' prefixes are at least 8. For 4096 sources and a
    // /24, the last network less the first is 16, which makes 17 networks.
    const std::uint32_t lastNetwork = address(row.sources - 1) >> (32 - row.prefixLength);
    const int networks = int(lastNetwork - (address(0) >> (32 - row.prefixLength))) + 1;
    // The limiter rounds slots up to a power of two, so a row has to give one, or this limit would
    // be too low.
    const int budgets = int(std::min<std::size_t>(std::size_t(networks), row.slots));
    EXPECT_LE(perRound[0], budgets * row.perMinute);
    EXPECT_LE(perRound[1] + perRound[2], budgets * refill);
    EXPECT_GE(perRound[0], row.firstRoundAtLeast * row.perMinute);
}

// The lower limits leave room for networks that meet in a slot. Of 4096 in 65536 slots, about 4096
// * 4096 / (2 * 65536) = 128 are expected to, leaving some 3968, above 3900. With as many sources
// as slots, about 63% of the slots are drawn on.
INSTANTIATE_TEST_SUITE_P(
    Rows, RateLimiterCrowdTest,
    testing::Values(Crowd{"FewerSourcesThanSlots", 4096, 32, 65536, 1, 3900},
                    Crowd{"OneMoreSource", 4097, 32, 65536, 1, 3900},
                    Crowd{"AsManySourcesAsSlots", 65536, 32, 65536, 1, 40000},
                    Crowd{"MoreSourcesThanSlots", 4097, 32, 4096, 1, 2400},
                    Crowd{"ABudgetOfThree", 4097, 32, 65536, 3, 3900},
                    Crowd{"EveryoneInOneSlot", 1000, 32, 1, 2, 1},
                    // 127.1.0.1 to 127.1.15.255 and 127.1.16.0: 17 networks of /24.
                    Crowd{"ANetworkSpoofedWholeIsOneBudget", 4096, 24, 65536, 1, 17},
                    Crowd{"ABudgetOfThreeANetwork", 4096, 24, 65536, 3, 17},
                    Crowd{"ThirtyThreeNetworksOfTwentyFiveBits", 4096, 25, 65536, 2, 33},
                    Crowd{"EveryAddressOfASlash8", 65536, 8, 65536, 5, 1},
                    Crowd{"SeventeenNetworksInOneSlot", 4096, 24, 1, 60, 1}),
    [](const testing::TestParamInfo<Crowd> &info) { return std::string(info.param.name); });

TEST(RateLimiterTest, SourcesInOneSlotShareItsBudget)
{
    // One request is worth 30 s. Source 1 moves fullAt to 30 s and source 2 to 60 s, after which
    // both are refused until time passes. A change of source counts as sharing even if the request
    // is then refused.
    RateLimiter limiter(2, 32, TestKey, 1);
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
    RateLimiter limiter(1, 32, TestKey, 1);
    // The steps run on one limiter, so their order matters. The refusal at 1 s keeps the slot
    // quiet until 61 s; the request allowed at 60 s does not end that, so the next is plain
    // Refused.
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

struct Neighbours
{
    const char *name;
    int prefixLength;
    std::uint32_t first;
    std::uint32_t second;
    // Whether the prefix puts both addresses in one network.
    bool share;
};

class RateLimiterNetworkTest : public testing::TestWithParam<Neighbours>
{
};

// Two addresses, each a request a minute: the second is answered only when
// the prefix puts it in a network of its own.
TEST_P(RateLimiterNetworkTest, AddressesOfOneNetworkShareItsBudget)
{
    const Neighbours row = GetParam();
    RateLimiter limiter(1, row.prefixLength, TestKey, 65536);
    ASSERT_EQ(limiter.check(row.first, Start), Verdict::Allowed);
    // Rows that do not share also need their two networks in different slots, which TestKey
    // settles.
    EXPECT_EQ(limiter.check(row.second, Start) == Verdict::Allowed, !row.share);
    EXPECT_EQ(limiter.sharedRequests(), 0u) << "the addresses of a network are one source, not sources sharing";
}

// The row with prefix 1 shows the clamp to 8: by their first bit alone, its two addresses would be
// one network.
INSTANTIATE_TEST_SUITE_P(
    Rows, RateLimiterNetworkTest,
    testing::Values(Neighbours{"OneSlash24", 24, 0xc0000201, 0xc00002fe, true},   // 192.0.2.1, 192.0.2.254
                    Neighbours{"NextSlash24", 24, 0xc00002ff, 0xc0000300, false}, // 192.0.2.255, 192.0.3.0
                    Neighbours{"OneAddressEach", 32, 0xc0000201, 0xc0000202, false},
                    Neighbours{"OneSlash8", 8, 0x0a000000, 0x0affffff, true},
                    Neighbours{"NextSlash8", 8, 0x0affffff, 0x0b000000, false},
                    Neighbours{"BelowEightIsEight", 1, 0x0a000000, 0x0b000000, false},
                    Neighbours{"OneSlash31", 31, 0xc0000200, 0xc0000201, true},
                    Neighbours{"NextSlash31", 31, 0xc0000201, 0xc0000202, false}),
    [](const testing::TestParamInfo<Neighbours> &info) { return std::string(info.param.name); });

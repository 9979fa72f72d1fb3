#include "ByteRate.h"
#include "SendBudget.h"

#include "RulesTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace kestrano;
using namespace std::chrono_literals;

namespace {

using Clock = SendBudget::Clock;
using kestrano::fixed::Start;

struct Stream
{
    const char *name;
    std::uint64_t perSecond;
    std::uint64_t replyBytes;
    Clock::duration every; // one reply asked for each
    Clock::duration lasting;
    std::uint64_t sentAtLeast;
    std::uint64_t sentAtMost;
};

class SendBudgetStreamTest : public testing::TestWithParam<Stream>
{
};

// Replies asked for at a steady pace: what goes out is the bucket's second
// at first, then the rate, and never more than both over the time.
TEST_P(SendBudgetStreamTest, SendsNoMoreThanTheRateAndTheBucket)
{
    const Stream row = GetParam();
    SendCeiling ceiling(row.perSecond);
    SendBudget budget(ceiling);
    std::uint64_t sent = 0;
    for (Clock::duration at{}; at < row.lasting; at += row.every)
        sent += budget.take(row.replyBytes, Start + at) ? row.replyBytes : 0;
    EXPECT_GE(sent, row.sentAtLeast);
    EXPECT_LE(sent, row.sentAtMost);
}

// 10M: 10,000,000 bytes a second. A flood of requests each second for 10 s
// may draw the first second's bucket and then the rate: 11 seconds' worth.
INSTANTIATE_TEST_SUITE_P(
    Rows, SendBudgetStreamTest,
    testing::Values(Stream{"BelowTheRateAllGo", 10'000'000, 1392, 1ms, 10s, 10'000 * 1392, 10'000 * 1392},
                    Stream{"AFloodGetsABucketThenTheRate", 10'000'000, 1392, 10us, 10s, 10 * 9'990'000,
                           11 * 10'000'000},
                    Stream{"LargestRepliesAtTheDefault", 10'000'000, 16380, 100us, 10s, 10 * 9'990'000,
                           11 * 10'000'000},
                    Stream{"ARateBelowOneReplyStillSendsAtIt", 1'000, 1392, 1ms, 100s, 99 * 1'000, 101 * 1'000 + 1392},
                    Stream{"OneBytePerSecond", 1, 1392, 1s, 10'000s, 6 * 1392, 8 * 1392}),
    [](const testing::TestParamInfo<Stream> &info) { return std::string(info.param.name); });

TEST(SendBudgetTest, ABurstThenAWaitThenTheBucketIsWholeAgain)
{
    SendCeiling ceiling(10'000);
    SendBudget budget(ceiling);
    const std::vector<std::pair<Clock::duration, bool>> expected = {
        {0ms, true},    // 5,000 of 10,000
        {0ms, true},    // all of it
        {0ms, false},   // nothing left
        {499ms, false}, // not quite half filled again
        {500ms, true},
        {501ms, false},
        {10s, true}, // full again, and no fuller
        {10s, true},
        {10s, false},
    };
    for (const auto &[after, allowed] : expected)
        EXPECT_EQ(budget.take(5'000, Start + after), allowed) << (after / 1ms) << " ms";
}

// Threads answering a flood at once, each through a share of its own of
// one ceiling, and reading one clock: together they send the bucket's
// second and then the rate, as one thread would, and never more.
TEST(SendBudgetTest, SharesOfOneCeilingKeepToItTogether)
{
    constexpr std::uint64_t PerSecond = 10'000'000;
    constexpr std::uint64_t ReplyBytes = 1392;
    constexpr int Ticks = 1'000'000; // 10 s of a request each 10 us, from any thread
    SendCeiling ceiling(PerSecond);
    std::atomic<int> clock = 0;
    std::atomic<std::uint64_t> sent = 0;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
        threads.emplace_back([&] {
            SendBudget share(ceiling);
            std::uint64_t mine = 0;
            for (int tick = clock++; tick < Ticks; tick = clock++)
                mine += share.take(ReplyBytes, Start + tick * 10us) ? ReplyBytes : 0;
            sent += mine;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_GE(sent, 10 * 9'990'000u);
    EXPECT_LE(sent, 11 * PerSecond);
}

// A share takes a chunk and spends it reply by reply; what it holds is
// taken from the others, never added to what they may send.
TEST(SendBudgetTest, AShareHoldsNoMoreThanItsChunk)
{
    SendCeiling ceiling(100'000); // a chunk of 1,000 bytes
    SendBudget first(ceiling);
    SendBudget second(ceiling);
    ASSERT_TRUE(first.take(100, Start)); // takes 1,000, holds 900
    EXPECT_TRUE(second.take(99'000, Start)) << "what the first holds is not the second's";
    EXPECT_FALSE(second.take(1, Start));
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(first.take(100, Start)) << "spent from what it holds, " << i;
    EXPECT_FALSE(first.take(100, Start));
    EXPECT_TRUE(first.take(100, Start + 1ms)) << "a millisecond fills 100 bytes";
}

struct RateText
{
    const char *text;
    std::optional<std::uint64_t> bytes;
};

class ByteRateTest : public testing::TestWithParam<RateText>
{
};

TEST_P(ByteRateTest, ReadsWhatAnOperatorWrites)
{
    EXPECT_EQ(parseByteRate(GetParam().text), GetParam().bytes) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ByteRateTest,
    testing::Values(RateText{"1", 1}, RateText{"1392", 1392}, RateText{"10M", 10'000'000},
                    RateText{"64k", 64'000}, RateText{"2G", 2'000'000'000}, RateText{"1000G", MaxByteRate},
                    RateText{"1000000000000", MaxByteRate}, RateText{"007k", 7'000},
                    RateText{"", std::nullopt}, RateText{"0", std::nullopt}, RateText{"0M", std::nullopt},
                    RateText{"M", std::nullopt}, RateText{"1001G", std::nullopt},
                    RateText{"1000000000001", std::nullopt}, RateText{"99999999999999999999999", std::nullopt},
                    RateText{"-1", std::nullopt}, RateText{"+1", std::nullopt}, RateText{"1.5M", std::nullopt},
                    RateText{"10 M", std::nullopt}, RateText{" 10M", std::nullopt}, RateText{"10m", std::nullopt},
                    RateText{"10K", std::nullopt}, RateText{"10MB", std::nullopt}, RateText{"10Mi", std::nullopt},
                    RateText{"0x10", std::nullopt}));

} // namespace

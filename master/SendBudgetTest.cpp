#include "ByteRate.h"
#include "SendBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = SendBudget::Clock;
const Clock::time_point Start = Clock::time_point() + 1h;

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
    SendBudget budget(row.perSecond);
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
    SendBudget budget(10'000);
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

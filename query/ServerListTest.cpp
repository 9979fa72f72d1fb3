#include "Reply.h"
#include "ServerList.h"

#include <gtest/gtest.h>

using namespace kestrano;

TEST(ServerList, ParsesFieldsAndSkipsComments)
{
    const ServerList list = parseServerList(
        "# made-up servers\n"
        "\n"
        "192.0.2.1:27015 region=3 secure=1 linux=1 whitelisted=1 players=5 max=16 map=harbor\n"
        "  198.51.100.7:27016   # no fields\r\n"
        "203.0.113.9:1 map=canyon2");

    ASSERT_FALSE(list.error);
    ASSERT_EQ(list.servers.size(), 3u);
    EXPECT_EQ(list.servers[0], (ServerRecord{{{192, 0, 2, 1}, 27015}, 3, true, true, true, 5, 16, "harbor"}));
    EXPECT_EQ(list.servers[1], (ServerRecord{{{198, 51, 100, 7}, 27016}}));
    EXPECT_EQ(list.servers[2].map, "canyon2");
}

TEST(ServerList, SkipsAByteOrderMarkAndTakesTheLongestLineWithEitherEnding)
{
    const std::string longest = "1.2.3.4:5 map=" + std::string(MaxListLineSize - 14, 'm');
    const ServerList list =
        parseServerList("\xEF\xBB\xBF" "192.0.2.1:27015\n" + longest + "\r\n" + longest + "\n");
    ASSERT_FALSE(list.error) << list.error->message;
    ASSERT_EQ(list.servers.size(), 3u);
    EXPECT_EQ(list.servers[0].entry, (ServerEntry{{192, 0, 2, 1}, 27015}));
    EXPECT_EQ(list.servers[1].map.size(), MaxListLineSize - 14);
    EXPECT_EQ(list.servers[2].map.size(), MaxListLineSize - 14);
}

TEST(MasterReply, IsKnownByItsHeader)
{
    EXPECT_TRUE(isMasterReply(ReplyHeader));
    EXPECT_TRUE(isMasterReply(std::string(ReplyHeader) + "\x01\x02\x03\x04\x00\x50"));
    EXPECT_FALSE(isMasterReply("hello, this is not a master reply!"));
    EXPECT_FALSE(isMasterReply("\xDE\xAD\xBE\xEF\x00\x00\x01\x02\x03\x04\x00\x50"));
    EXPECT_FALSE(isMasterReply(ReplyHeader.substr(0, 5)));
    EXPECT_FALSE(isMasterReply(""));
}

struct ListErrorCase
{
    const char *name;
    std::string text;
    ServerListError error;
};

class ServerListErrorTest : public testing::TestWithParam<ListErrorCase> {};

TEST_P(ServerListErrorTest, NamesTheLine)
{
    const ServerList list = parseServerList(GetParam().text);
    ASSERT_TRUE(list.error);
    EXPECT_EQ(*list.error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Lists, ServerListErrorTest, testing::Values(
    ListErrorCase{"NoAddress", "1.2.3.4:5\nhello\n", {2, "\"hello\" is not an a.b.c.d:port address"}},
    ListErrorCase{"RegionRange", "\n1.2.3.4:5 region=8", {2, "region must be a number from 0 to 7"}},
    ListErrorCase{"FlagRange", "1.2.3.4:5 secure=2", {1, "secure must be a number from 0 to 1"}},
    ListErrorCase{"NotANumber", "1.2.3.4:5 players=many", {1, "players must be a number from 0 to 65535"}},
    ListErrorCase{"Negative", "1.2.3.4:5 max=-1", {1, "max must be a number from 0 to 65535"}},
    ListErrorCase{"NoEquals", "1.2.3.4:5 secure", {1, "expected key=value, found \"secure\""}},
    ListErrorCase{"UnknownField", "1.2.3.4:5 colour=red", {1, "unknown field \"colour\""}},
    ListErrorCase{"EndMarker", "1.2.3.4:5\n0.0.0.0:0 region=1\n",
                  {2, "0.0.0.0:0 marks the end of a list; it is no server"}},
    ListErrorCase{"LongLine", "1.2.3.4:5 map=" + std::string(MaxListLineSize, 'm') + "\n",
                  {1, "the line is longer than 4096 bytes"}},
    ListErrorCase{"NoLineBreakAtAll", std::string(100000, '\0'), {1, "the line is longer than 4096 bytes"}},
    ListErrorCase{"MarkOnlyAtTheStart", "1.2.3.4:5\n\xEF\xBB\xBF" "1.2.3.4:6\n",
                  {2, "\"\\xef\\xbb\\xbf1.2.3.4:6\" is not an a.b.c.d:port address"}},
    // What a message quotes of a line reaches a terminal: escapes and NULs as \xNN.
    ListErrorCase{"EscapeInAField", "1.2.3.4:5 \x1b]0;owned\x07=1", {1, "unknown field \"\\x1b]0;owned\\x07\""}},
    ListErrorCase{"NulInAnAddress", std::string("1.2.3.4\0:5", 10), {1, "\"1.2.3.4\\x00:5\" is not an a.b.c.d:port address"}},
    ListErrorCase{"LongLineWithCrLf", "1.2.3.4:5 map=" + std::string(MaxListLineSize - 13, 'm') + "\r\n",
                  {1, "the line is longer than 4096 bytes"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct MatchCase
{
    const char *name;
    MasterRequest request;
    bool listed;
};

class MatchTest : public testing::TestWithParam<MatchCase> {};

const ServerRecord Busy{{{192, 0, 2, 1}, 1}, 3, true, false, false, 16, 16, "harbor"};

TEST_P(MatchTest, AppliesEachFilter)
{
    EXPECT_EQ(matches(Busy, GetParam().request), GetParam().listed);
}

MasterRequest requestFor(std::uint8_t region, QueryFilters filters = {})
{
    return MasterRequest{region, {}, std::move(filters)};
}

INSTANTIATE_TEST_SUITE_P(Filters, MatchTest, testing::Values(
    MatchCase{"AllRegions", requestFor(AllRegions), true},
    MatchCase{"SameRegion", requestFor(3), true},
    MatchCase{"OtherRegion", requestFor(4), false},
    MatchCase{"Secure", requestFor(AllRegions, {.secure = true}), true},
    MatchCase{"MapIgnoresCase", requestFor(AllRegions, {.map = "HarBor"}), true},
    MatchCase{"OtherMap", requestFor(AllRegions, {.map = "harbo"}), false},
    MatchCase{"LinuxOnly", requestFor(AllRegions, {.linuxOnly = true}), false},
    MatchCase{"NotEmpty", requestFor(AllRegions, {.notEmpty = true}), true},
    MatchCase{"NotFull", requestFor(AllRegions, {.notFull = true}), false},
    MatchCase{"NoPlayers", requestFor(AllRegions, {.noPlayers = true}), false},
    MatchCase{"Whitelisted", requestFor(AllRegions, {.whitelisted = true}), false}),
    [](const auto &info) { return std::string(info.param.name); });

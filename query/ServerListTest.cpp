/*
 * Checks the list parser, the reply header test and the request filter on made-up servers. Text
 * goes through parseServerList(), and the tests compare the records, the messages and the error
 * count it returns. matches() is given a record built by hand, so its results do not depend on the
 * parser. The table-driven suites turn each row into a test of its own, named by the row's first
 * member.
 */
#include "Reply.h"
#include "ServerList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kestrano;

TEST(ServerList, ParsesFieldsAndSkipsComments)
{
    // The comment line and the blank line must give neither a server nor an error. The fourth line
    // ends in CR LF after a comment, and the last has no line break at all; both must still count
    // as whole lines.
    const ServerList list = parseServerList(
        "# made-up servers\n"
        "\n"
        "192.0.2.1:27015 region=3 secure=1 linux=1 whitelisted=1 players=5 max=16 map=harbor\n"
        "  198.51.100.7:27016   # no fields\r\n"
        "203.0.113.9:1 map=canyon2");

    ASSERT_EQ(list.errorCount, 0u);
    // ASSERT rather than EXPECT: with fewer servers the indexing below would run past the end of
    // the vector.
    ASSERT_EQ(list.servers.size(), 3u);
    // The values are positional and follow the member order of ServerRecord: entry, region,
    // secure, linuxOnly, whitelisted, players, maxPlayers, map. Reordering those members changes
    // what this line means.
    EXPECT_EQ(list.servers[0], (ServerRecord{{{192, 0, 2, 1}, 27015}, 3, true, true, true, 5, 16, "harbor"}));
    // Members left out keep their defaults, so this also checks that a line without fields gets
    // AllRegions, no flags, no players and an empty map.
    EXPECT_EQ(list.servers[1], (ServerRecord{{{198, 51, 100, 7}, 27016}}));
    EXPECT_EQ(list.servers[2].map, "canyon2");
}

TEST(ServerList, SkipsAByteOrderMarkAndTakesTheLongestLineWithEitherEnding)
{
    const std::string longest = "1.2.3.4:5 map=" + std::string(MaxListLineSize - 14, 'm');
    // The literal is split after the mark because a hex escape takes every hex digit that follows:
    // joined, the 1 of the address would become part of \xBF.
    const ServerList list =
        parseServerList("\xEF\xBB\xBF" "192.0.2.1:27015\n" + longest + "\r\n" + longest + "\n");
    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // an empty vector when all went well.
    ASSERT_EQ(list.errorCount, 0u) << list.errors.front().message;
    ASSERT_EQ(list.servers.size(), 3u);
    EXPECT_EQ(list.servers[0].entry, (ServerEntry{{192, 0, 2, 1}, 27015}));
    EXPECT_EQ(list.servers[1].map.size(), MaxListLineSize - 14);
    EXPECT_EQ(list.servers[2].map.size(), MaxListLineSize - 14);
}

struct ListRegionCase
{
    // Becomes the last part of the test's name, so it must be unique in its table and hold only
    // letters, digits and underscores.
    const char *name;
    std::string field;
    std::uint8_t region;
};

class ServerListRegionTest : public testing::TestWithParam<ListRegionCase> {};

// The names the clients take, in any letter case, and the codes.
TEST_P(ServerListRegionTest, TakesNamesAndNumbers)
{
    // The field stands between the address and another field: a quoted value read past its closing
    // quote would swallow secure=1, and the check of secure below would fail.
    const ServerList list = parseServerList("192.0.2.1:27015 " + GetParam().field + " secure=1\n");
    ASSERT_EQ(list.errorCount, 0u) << list.errors.front().message;
    ASSERT_EQ(list.servers.size(), 1u);
    EXPECT_EQ(list.servers[0].region, GetParam().region);
    EXPECT_TRUE(list.servers[0].secure);
}

// A name and its code must give the same number, as Europe gives 3, and quotes are allowed around
// either. The last row has no region and must keep the default.
INSTANTIATE_TEST_SUITE_P(Regions, ServerListRegionTest, testing::Values(
    ListRegionCase{"Code", "region=7", 7},
    ListRegionCase{"Name", "region=Europe", 3},
    ListRegionCase{"LowerCase", "region=europe", 3},
    ListRegionCase{"UpperCase", "region=ASIA", 4},
    ListRegionCase{"QuotedNameWithABlank", "region=\"Middle East\"", 6},
    ListRegionCase{"QuotedInAnyCase", "region=\"usa WEST\"", 1},
    ListRegionCase{"QuotedCode", "region=\"2\"", 2},
    ListRegionCase{"NoRegion", "map=harbor", AllRegions}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerList, TakesAQuotedMapWithBlanksAndAFullServer)
{
    // Both blanks inside the quotes must survive. 16 players of 16 is no fault, since only more
    // than max is one, and 300 players pass because max=0 sets no limit. A quote that does not
    // open the value is an ordinary character, as in a"b.
    const ServerList list = parseServerList("192.0.2.1:1 map=\"two  words\" players=16 max=16\n"
                                            "192.0.2.2:2 players=300 max=0 map=a\"b\n");
    ASSERT_EQ(list.errorCount, 0u) << list.errors.front().message;
    ASSERT_EQ(list.servers.size(), 2u);
    EXPECT_EQ(list.servers[0].map, "two  words");
    EXPECT_EQ(list.servers[0].players, 16);
    EXPECT_EQ(list.servers[1].map, "a\"b");
}

// One pass finds every bad line, reads on after each, and keeps the
// messages of the first MaxKeptListErrors.
TEST(ServerList, ReportsEveryBadLineInOnePass)
{
    std::string text;
    for (int line = 1; line <= 30; ++line)
        text += line % 3 == 0 ? "192.0.2.1:1 region=8\n" : "192.0.2.1:" + std::to_string(line) + "\n";
    const ServerList list = parseServerList(text);
    EXPECT_EQ(list.errorCount, 10u);
    EXPECT_EQ(list.servers.size(), 20u);
    ASSERT_EQ(list.errors.size(), 10u);
    EXPECT_EQ(list.errors[0].line, 3u);
    EXPECT_EQ(list.errors[9].line, 30u);

    std::string many;
    for (int line = 0; line < 25; ++line)
        many += "nothing\n";
    const ServerList bad = parseServerList(many + "192.0.2.1:1\n");
    EXPECT_EQ(bad.errorCount, 25u);
    EXPECT_EQ(bad.errors.size(), MaxKeptListErrors);
    EXPECT_EQ(bad.errors.back().line, MaxKeptListErrors);
    EXPECT_EQ(bad.servers.size(), 1u);
}

TEST(MasterReply, IsKnownByItsHeader)
{
    EXPECT_TRUE(isMasterReply(ReplyHeader));
    EXPECT_TRUE(isMasterReply(std::string(ReplyHeader) + "\x01\x02\x03\x04\x00\x50"));
    EXPECT_FALSE(isMasterReply("hello, this is not a master reply!"));
    EXPECT_FALSE(isMasterReply("\xDE\xAD\xBE\xEF\x00\x00\x01\x02\x03\x04\x00\x50"));
    // One byte short of the six-byte header; a datagram that breaks off inside the header is not a
    // reply.
    EXPECT_FALSE(isMasterReply(ReplyHeader.substr(0, 5)));
    EXPECT_FALSE(isMasterReply(""));
}

const std::string RegionFault = "region must be a number from 0 to 7 or a region name such as \"South America\"";
// The message names the key, so this one fits only rows whose faulty field is map.
const std::string QuoteFault = "the value of \"map\" opens a quote that does not close at its end";

struct ListErrorCase
{
    const char *name;
    std::string text;
    ServerListError error;
};

class ServerListErrorTest : public testing::TestWithParam<ListErrorCase> {};

TEST_P(ServerListErrorTest, NamesTheLineAndEveryFault)
{
    const ServerList list = parseServerList(GetParam().text);
    // A line with several faults still counts once; its faults share one message, joined by "; ".
    EXPECT_EQ(list.errorCount, 1u);
    EXPECT_EQ(list.errors, std::vector<ServerListError>{GetParam().error});
}

// Faults appear in the order of the fields, but players is compared with max after both are read,
// so max=16 players=17 fails as well. An unquoted Middle East splits at the blank: Middle is a bad
// region and East a field without "=". In LongLineWithCrLf, 14 + 4083 bytes make 4097, one over
// the limit without the line break. The NUL row passes its length, 10, because a plain C string
// would end at the NUL.
INSTANTIATE_TEST_SUITE_P(Lists, ServerListErrorTest, testing::Values(
    ListErrorCase{"NoAddress", "1.2.3.4:5\nhello\n", {2, "\"hello\" is not an a.b.c.d:port address"}},
    ListErrorCase{"RegionRange", "\n1.2.3.4:5 region=8", {2, RegionFault}},
    ListErrorCase{"RegionName", "1.2.3.4:5 region=Europa", {1, RegionFault}},
    ListErrorCase{"RegionNameUnquoted", "1.2.3.4:5 region=Middle East", {1, RegionFault + "; expected key=value, found \"East\""}},
    ListErrorCase{"FlagRange", "1.2.3.4:5 secure=2", {1, "secure must be 0 or 1"}},
    ListErrorCase{"EveryFault", "1.2.3.4:5 region=europa secure=yes linux=1 players=3 max=2\n",
                  {1, RegionFault + "; secure must be 0 or 1; players=3 is more than max=2"}},
    ListErrorCase{"BadAddressAndField", "1.2.3.4 colour=red", {1, "\"1.2.3.4\" is not an a.b.c.d:port address; "
                                                                  "unknown field \"colour\""}},
    ListErrorCase{"MorePlayersThanMax", "1.2.3.4:5 max=16 players=17", {1, "players=17 is more than max=16"}},
    ListErrorCase{"QuoteNotClosed", "1.2.3.4:5 map=\"two words secure=1", {1, QuoteFault}},
    ListErrorCase{"QuoteClosedInside", "1.2.3.4:5 map=\"two\"words", {1, QuoteFault}},
    ListErrorCase{"LoneQuote", "1.2.3.4:5 map=\"", {1, QuoteFault}},
    ListErrorCase{"EscapeInAKeyWithAnOpenQuote", "1.2.3.4:5 \x1b[2J=\"x",
                  {1, "the value of \"\\x1b[2J\" opens a quote that does not close at its end"}},
    ListErrorCase{"NotANumber", "1.2.3.4:5 players=many", {1, "players must be a number from 0 to 65535"}},
    ListErrorCase{"Negative", "1.2.3.4:5 max=-1", {1, "max must be a number from 0 to 65535"}},
    ListErrorCase{"NoEquals", "1.2.3.4:5 secure", {1, "expected key=value, found \"secure\""}},
    ListErrorCase{"UnknownField", "1.2.3.4:5 colour=red", {1, "unknown field \"colour\""}},
    ListErrorCase{"EndMarker", "1.2.3.4:5\n0.0.0.0:0 region=1\n",
                  {2, "0.0.0.0:0 marks the end of a list; it is no server"}},
    ListErrorCase{"PortZero", "1.2.3.4:5\n1.2.3.4:0\n", {2, "port 0 is no port a server can answer on"}},
    ListErrorCase{"EveryAddress", "0.0.0.0:27015 region=1", {1, "0.0.0.0 stands for every address of a host; "
                                                                  "a client cannot reach it"}},
    ListErrorCase{"EveryAddressAndAnUnknownField", "0.0.0.0:1 colour=red",
                  {1, "0.0.0.0 stands for every address of a host; a client cannot reach it; unknown field \"colour\""}},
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

// Full at 16 of 16, secure, in region 3, and neither Linux nor whitelisted, so that the filters
// below have both matching and failing cases.
const ServerRecord Busy{{{192, 0, 2, 1}, 1}, 3, true, false, false, 16, 16, "harbor"};

// Each row sets at most one condition, so a failure points at the filter that caused it.
TEST_P(MatchTest, AppliesEachFilter)
{
    EXPECT_EQ(matches(Busy, GetParam().request), GetParam().listed);
}

// Leaves the member between region and filters at its default; the rows vary only the other two.
MasterRequest requestFor(std::uint8_t region, QueryFilters filters = {})
{
    return MasterRequest{region, {}, std::move(filters)};
}

// The map is compared whole, without regard to case: HarBor matches harbor, but its beginning
// harbo does not. A full server passes notEmpty and fails both notFull and noPlayers.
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

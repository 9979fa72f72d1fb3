#include "Reply.h"
#include "ServerIndex.h"
#include "ServerIndexOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

using namespace kestrano;

namespace {

// Servers 10.0.0.1 to 10.0.0.count, port 27015, in regions 1, 0, 1, ...
std::vector<ServerRecord> numbered(int count)
{
    std::vector<ServerRecord> servers;
    // i must fit one octet, so count may be at most 255. Odd numbers land in region 1 and even
    // ones in region 0.
    for (int i = 1; i <= count; ++i)
        servers.push_back({{{10, 0, 0, std::uint8_t(i)}, 27015}, std::uint8_t(i % 2)});
    return servers;
}

std::string linesOf(const std::string &page)
{
    // EXPECT rather than ASSERT, because GoogleTest's fatal checks work only in functions that
    // return void.
    EXPECT_TRUE(page.starts_with(ReplyHeader));
    std::string lines;
    appendReplyLines(lines, page);
    return lines;
}

MasterRequest fromTheStart()
{
    return MasterRequest();
}

MasterRequest after(int last, std::uint8_t region = AllRegions)
{
    // The seed is the last server already seen, so the page starts behind it. It need not be
    // listed: after(9) on five servers gives just the end marker.
    return MasterRequest{region, {{10, 0, 0, std::uint8_t(last)}, 27015}, {}};
}

MasterRequest afterEntry(ServerEntry seed)
{
    MasterRequest request;
    request.seed = seed;
    return request;
}

struct PageCase
{
    const char *name;
    MasterRequest request;
    std::size_t pageSize;
    std::string lines;
};

class ReplyPageTest : public testing::TestWithParam<PageCase> {};

TEST_P(ReplyPageTest, ListsWhatFollowsTheSeed)
{
    std::vector<ServerRecord> servers = numbered(5);
    std::reverse(servers.begin(), servers.end()); // the order of the file does not matter
    EXPECT_EQ(linesOf(ServerIndex(servers).replyPage(GetParam().request, GetParam().pageSize)), GetParam().lines);
}

// A table of values made by functions: GCC 12 takes the string of an
// aggregate initialiser for uninitialised.
const PageCase pageCases[] = {
    {"FirstPage", fromTheStart(), 2, "10.0.0.1:27015\n10.0.0.2:27015\n"},
    {"MiddlePage", after(2), 2, "10.0.0.3:27015\n10.0.0.4:27015\n"},
    {"LastPageEndsWithZero", after(4), 2, "10.0.0.5:27015\n0.0.0.0:0\n"},
    {"ExactFitEndsWithZero", after(3), 2, "10.0.0.4:27015\n10.0.0.5:27015\n0.0.0.0:0\n"},
    {"FilteredRegion", after(1, 1), 5, "10.0.0.3:27015\n10.0.0.5:27015\n0.0.0.0:0\n"},
    {"SeedPastTheEnd", after(9), 2, "0.0.0.0:0\n"},
    {"SeedThatLeftGoesOnWhereItStood", afterEntry({{10, 0, 0, 2}, 30000}), 2, "10.0.0.3:27015\n10.0.0.4:27015\n"},
    {"SeedBeforeTheFirst", afterEntry({{9, 255, 255, 255}, 1}), 1, "10.0.0.1:27015\n"},
    {"PortCountsAfterTheAddress", afterEntry({{10, 0, 0, 3}, 27014}), 1, "10.0.0.3:27015\n"},
};

INSTANTIATE_TEST_SUITE_P(Pages, ReplyPageTest, testing::ValuesIn(pageCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServerIndex, KeepsTheLastLineForAnAddressAndCountsTheRest)
{
    std::vector<ServerRecord> servers = numbered(3);
    servers.push_back(servers[1]);
    servers.back().map = "canyon2";
    servers.push_back(servers[1]);
    servers.back().map = "harbor";

    const ServerIndex index(servers);

    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index.duplicates(), 2u);
    MasterRequest request;
    request.filters.map = "harbor";
    EXPECT_EQ(linesOf(index.replyPage(request, 5)), "10.0.0.2:27015\n0.0.0.0:0\n");
    request.filters.map = "canyon2";
    EXPECT_EQ(linesOf(index.replyPage(request, 5)), "0.0.0.0:0\n");
}

TEST(ServerIndex, AnEmptyListAnswersEveryRequestWithTheEndMarker)
{
    const ServerIndex index(std::vector<ServerRecord>{});
    MasterRequest filtered = after(1, 3);
    filtered.filters.map = "harbor";
    for (const MasterRequest &request : {fromTheStart(), after(1), after(1, 3), filtered}) {
        EXPECT_EQ(linesOf(index.replyPage(request, 5)), "0.0.0.0:0\n");
        index.spareLists();
        EXPECT_EQ(linesOf(index.replyPage(request, 5)), "0.0.0.0:0\n");
        EXPECT_TRUE(index.rebuildLists());
    }
}

TEST(ServerIndex, TheLargestPageFitsADatagram)
{
    // One server more than a page holds, so the first page cannot reach the end of the list.
    std::vector<ServerRecord> servers(MaxPageSize + 1);
    for (std::size_t i = 0; i < servers.size(); ++i)
        servers[i].entry = {{10, 0, std::uint8_t(i >> 8), std::uint8_t(i)}, 1};
    EXPECT_EQ(MaxPageSize, 2728u);
    // The 6-byte header and 2728 entries of 6 bytes make 16374.
    EXPECT_EQ(ServerIndex(servers).replyPage({}, MaxPageSize).size(), 16374u); // more follow: no end marker
    servers.pop_back();
    // Now the page ends the list, and the end marker adds 6 bytes: 16380, still within the 16384
    // of a datagram.
    EXPECT_EQ(ServerIndex(servers).replyPage({}, MaxPageSize).size(), 16380u);
}

// A made-up list, and how it may lean: towards a few maps in any letter
// case, towards a map a server (more than a map number of 16 bits holds),
// or with regions and flags that follow the address, as where the servers
// of a region sit in a few networks, so that whole blocks of the list hold
// one class.
struct OracleCase
{
    const char *name;
    int servers;
    int rounds;
    bool mapEach;
    bool clustered;
};

class ServerIndexOracleTest : public testing::TestWithParam<OracleCase> {};

TEST_P(ServerIndexOracleTest, AnswersAsAScanOfTheWholeListWould)
{
    std::mt19937 random(1102);
    const auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char *maps[] = {"harbor", "HARBOR", "old_mill", "canyon2", ""};
    std::vector<ServerRecord> servers(std::size_t(GetParam().servers));
    for (std::size_t i = 0; i < servers.size(); ++i) {
        ServerRecord &server = servers[i];
        if (GetParam().clustered) {
            const int at = int(i * 100 / servers.size()); // the list's order is the address's
            server.entry = {{10, std::uint8_t(at), std::uint8_t(i >> 8), std::uint8_t(i)}, 27015};
            server.region = at < 10 ? AllRegions : std::uint8_t(at / 12);
            server.secure = at % 3 != 0;
            server.whitelisted = at > 90;
        } else {
            server.entry = {{10, std::uint8_t(pick(2)), std::uint8_t(pick(4)), std::uint8_t(pick(256))},
                            std::uint16_t(27015 + pick(3))};
            server.region = pick(10) == 0 ? AllRegions : std::uint8_t(pick(8));
            server.secure = pick(2);
            server.whitelisted = pick(4) == 0;
        }
        server.linuxOnly = pick(2);
        server.maxPlayers = pick(3) * 8;
        server.players = pick(3) == 0 ? 0 : pick(25);
        server.map = GetParam().mapEach ? "m" + std::to_string(i) : maps[pick(5)];
    }
    const ServerIndex index(servers);
    const std::vector<ServerRecord> sorted = sortedList(servers);
    ASSERT_EQ(index.size(), sorted.size());
    for (int round = 0; round < GetParam().rounds; ++round) {
        MasterRequest request;
        request.region = pick(3) == 0 ? AllRegions : std::uint8_t(pick(9));
        request.filters.secure = pick(3) == 0;
        request.filters.linuxOnly = pick(3) == 0;
        request.filters.notEmpty = pick(4) == 0;
        request.filters.notFull = pick(4) == 0;
        request.filters.noPlayers = pick(5) == 0;
        request.filters.whitelisted = pick(5) == 0;
        if (pick(2))
            request.filters.map = GetParam().mapEach ? "M" + std::to_string(pick(GetParam().servers + 10)) : maps[pick(4)];
        if (pick(4) != 0)
            request.seed = sorted[std::size_t(pick(int(sorted.size())))].entry;
        if (pick(4) == 0)
            request.seed.port = std::uint16_t(request.seed.port + 1); // a seed that left
        const std::size_t pageSize = pick(8) == 0 ? MaxPageSize : std::size_t(pick(300));
        const std::string expected = referencePage(sorted, request, pageSize);
        ASSERT_EQ(index.replyPage(request, pageSize), expected) << "round " << round;
        // Without its lists, as while a new list loads, and with them built again.
        if (round % 2 == 0) {
            index.spareLists();
            ASSERT_EQ(index.replyPage(request, pageSize), expected) << "round " << round << ", lists spared";
            ASSERT_TRUE(index.rebuildLists());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, ServerIndexOracleTest, testing::Values(
    OracleCase{"AFewMaps", 2000, 3000, false, false},
    OracleCase{"AMapEachPastSixteenBits", 70000, 300, true, false},
    OracleCase{"ClassesThatFollowTheAddress", 20000, 1500, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

std::string testData(const std::string &name)
{
    std::ifstream in(std::string(KESTRANO_QUERY_TEST_DATA) + '/' + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The next length-prefixed field of a golden record: two bytes of length,
// most significant first, then that many bytes.
std::string_view nextField(std::string_view &rest)
{
    const std::size_t size = std::size_t(std::uint8_t(rest[0])) << 8 | std::uint8_t(rest[1]);
    const std::string_view field = rest.substr(2, size);
    rest.remove_prefix(2 + field.size());
    return field;
}

// testdata/golden-pages.bin holds, for a table of requests over the made-up
// list beside it (every region, every flag, maps in any letter case, seeds at
// the head, in the middle, past the end and not listed, whole crawls), each
// page the index sent before it was kept in columns: a record of the page
// size as two bytes, then the request and the page, each behind its length.
TEST(ServerIndex, SendsThePagesItSentBefore)
{
    const ServerList list = parseServerList(testData("golden-list.txt"));
    ASSERT_EQ(list.errorCount, 0u);
    const ServerIndex index(list.servers);
    ASSERT_EQ(index.size(), 1738u);
    ASSERT_EQ(index.duplicates(), 262u);
    const std::string pages = testData("golden-pages.bin");
    std::string_view rest = pages;
    int records = 0;
    for (; rest.size() >= 2; ++records) {
        const std::size_t pageSize = std::size_t(std::uint8_t(rest[0])) << 8 | std::uint8_t(rest[1]);
        rest.remove_prefix(2);
        const std::optional<MasterRequest> request = parseMasterRequest(nextField(rest));
        ASSERT_TRUE(request) << "record " << records;
        const std::string_view page = nextField(rest);
        ASSERT_EQ(index.replyPage(*request, pageSize), page) << "record " << records;
        index.spareLists();
        ASSERT_EQ(index.replyPage(*request, pageSize), page) << "record " << records << ", lists spared";
        ASSERT_TRUE(index.rebuildLists());
    }
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(records, 356);
}

} // namespace

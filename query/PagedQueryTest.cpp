#include "PagedQuery.h"

#include "Request.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>
#include <utility>

using namespace kestrano;
using namespace std::string_literals;

namespace {

using End = PagedQuery::End;

const std::string Header = "\xFF\xFF\xFF\xFF\x66\x0A"s;
const std::string Zero(6, '\0');

// Server n: 10.0.n/256.n%256, port n.
std::string entry(int n)
{
    const char high = char(n >> 8);
    const char low = char(n & 0xFF);
    return {char(10), char(0), high, low, high, low};
}

// A page of the servers first to last.
std::string page(int first, int last)
{
    std::string datagram = Header;
    for (int n = first; n <= last; ++n)
        datagram += entry(n);
    return datagram;
}

// A master played by the test: the datagrams it sends in answer to request
// n (the first is 1), each delayMs later; or, for a request it refuses, the
// system's word that nothing listens. Sends fail from request failsFrom on.
struct Peer
{
    std::function<std::vector<std::string>(int n)> answers;
    std::function<bool(int n)> refuses{}; // none: every request is heard
    int delayMs = 0;
    int failsFrom = 0; // 0: every send goes out
};

// What a query did against a peer.
struct Played
{
    std::vector<int> servers; // the port of each new entry given, in order
    int requests = 0;
    std::vector<std::pair<int, int>> retries; // retry number and wait
    std::vector<std::string> requestTexts;
    End end = End::Running;
    std::int64_t endedAtMs = 0;
    int pages = 0;
    int ignored = 0;
};

// Plays the query against the peer, with time advanced to each delivery
// or deadline, whichever is first.
Played play(const PagedQuery::Settings &settings, const Peer &peer)
{
    struct Delivery
    {
        std::string datagram;
        bool refused = false;
    };
    PagedQuery query(settings);
    Played run;
    std::multimap<std::int64_t, Delivery> inFlight; // in time order; at the same time, in sending order
    std::int64_t now = 0;
    const auto apply = [&](const PagedQuery::Step &step) {
        for (const ServerEntry &entry : step.entries)
            run.servers.push_back(entry.port);
        if (step.retry > 0)
            run.retries.emplace_back(step.retry, step.waitMs);
        if (step.request.empty())
            return;
        const int n = ++run.requests;
        run.requestTexts.push_back(step.request);
        if (peer.failsFrom > 0 && n >= peer.failsFrom)
            query.sendFailed();
        else if (peer.refuses && peer.refuses(n))
            inFlight.insert({now, Delivery{{}, true}});
        else
            for (const std::string &datagram : peer.answers(n))
                inFlight.insert({now + peer.delayMs, Delivery{datagram}});
    };
    apply(query.start(now));
    for (int events = 0; !query.ended() && events < 100000; ++events) {
        const std::optional<std::int64_t> deadline = query.deadline();
        if (!deadline) {
            ADD_FAILURE() << "a query that runs has no deadline";
            break;
        }
        if (!inFlight.empty() && inFlight.begin()->first <= *deadline) {
            auto delivery = inFlight.extract(inFlight.begin());
            now = delivery.key();
            apply(delivery.mapped().refused ? query.unreachable(now) : query.received(delivery.mapped().datagram, now));
        } else {
            now = *deadline;
            apply(query.deadlineReached(now));
        }
    }
    run.end = query.end();
    run.endedAtMs = now;
    run.pages = query.pages();
    run.ignored = query.ignoredCount();
    return run;
}

PagedQuery::Settings settings(int timeoutMs, int retries, int maxPages = 20, std::size_t maxServers = 10000000)
{
    PagedQuery::Settings settings;
    settings.timeoutMs = timeoutMs;
    settings.retries = retries;
    settings.maxPages = maxPages;
    settings.maxServers = maxServers;
    return settings;
}

std::vector<int> upTo(int last)
{
    std::vector<int> numbers(std::size_t(last), 0);
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

} // namespace

struct PagingCase
{
    const char *name;
    PagedQuery::Settings settings;
    Peer peer;
    std::vector<int> servers;
    End end;
    int requests;
    std::int64_t endedAtMs;
};

class PagingTest : public testing::TestWithParam<PagingCase> {};

TEST_P(PagingTest, EndsAsTheMasterAnswers)
{
    const PagingCase &row = GetParam();
    const Played run = play(row.settings, row.peer);
    EXPECT_EQ(run.servers, row.servers);
    EXPECT_EQ(run.end, row.end);
    EXPECT_EQ(run.requests, row.requests);
    EXPECT_EQ(run.endedAtMs, row.endedAtMs);
}

// Each page asked for with a time-out of 0.2 s, one retry and at most 20 pages.
const PagedQuery::Settings Crawl = settings(200, 1);

INSTANTIATE_TEST_SUITE_P(Pages, PagingTest, testing::Values(
    PagingCase{"PagesWithTheLastAddressAsSeed", Crawl,
               {[](int n) { return std::vector{n == 1 ? page(1, 2) : page(3, 3) + Zero}; }},
               {1, 2, 3}, End::Complete, 2, 0},
    // A master that answers every seed with the same page: the copy brings nothing new.
    PagingCase{"ASeedLoopEnds", Crawl, {[](int) { return std::vector{page(1, 2)}; }},
               {1, 2}, End::MasterSilent, 3, 600},
    PagingCase{"ADroppedPageIsAskedForAgain", Crawl,
               {[](int n) { return n == 1 ? std::vector<std::string>{} : std::vector{page(1, 1) + Zero}; }},
               {1}, End::Complete, 2, 400},
    PagingCase{"AMasterThatGoesSilent", Crawl,
               {[](int n) { return n == 1 ? std::vector{page(1, 2)} : std::vector<std::string>{}; }},
               {1, 2}, End::MasterSilent, 3, 600},
    PagingCase{"NoReplyAtAll", Crawl, {[](int) { return std::vector<std::string>{}; }},
               {}, End::NoReply, 2, 600},
    PagingCase{"GarbageShorterThanAHeader", Crawl, {[](int) { return std::vector{"junk"s}; }},
               {}, End::NoReply, 2, 600},
    PagingCase{"EmptyPages", Crawl, {[](int) { return std::vector{Header}; }},
               {}, End::NoServers, 2, 600},
    PagingCase{"PagesThatNeverEnd", Crawl, {[](int n) { return std::vector{page(2 * n - 1, 2 * n)}; }},
               upTo(40), End::PageLimit, 20, 0},
    PagingCase{"JunkAndOtherHeadersAreNoReply", Crawl,
               {[](int) {
                   return std::vector{"hello, this is not a master reply!"s, "\xDE\xAD\xBE\xEF\x00\x00"s + entry(7),
                                      page(1, 1) + Zero};
               }},
               {1}, End::Complete, 1, 0},
    PagingCase{"EachPageTwice", Crawl,
               {[](int n) {
                   const std::string reply = n == 1 ? page(1, 2) : page(3, 3) + Zero;
                   return std::vector{reply, reply};
               }},
               {1, 2, 3}, End::Complete, 2, 0},
    PagingCase{"AStaleCopyOfPage1BeforePage2", Crawl,
               {[](int n) {
                   return n == 1 ? std::vector{page(1, 2)} : std::vector{page(1, 2), page(3, 3) + Zero};
               }},
               {1, 2, 3}, End::Complete, 2, 0},
    PagingCase{"TheEndMarkerEndsThePage", Crawl, {[](int) { return std::vector{page(1, 1) + Zero + entry(2)}; }},
               {1}, End::Complete, 1, 0},
    // Each answer comes after the query has asked again, so both the request
    // and its retry are answered: the late copy brings nothing new.
    PagingCase{"ASlowMasterCountsOnce", settings(200, 3),
               {[](int n) { return std::vector{n <= 2 ? page(1, 2) : page(3, 3) + Zero}; }, {}, 500},
               {1, 2, 3}, End::Complete, 4, 1000},
    PagingCase{"ASendFailsPartWay", settings(60000, 1),
               {[](int n) { return std::vector{page(2 * n - 1, 2 * n)}; }, {}, 0, 4},
               upTo(6), End::SendFailed, 4, 0},
    PagingCase{"TheFirstSendFails", settings(60000, 1),
               {[](int) { return std::vector{page(1, 1) + Zero}; }, {}, 0, 1},
               {}, End::SendFailed, 1, 0}),
    [](const auto &info) { return info.param.name; });

// The limits, reached within a page or by its last entry: a master whose
// every page brings 2,728 new servers, and never ends. At a page's end the
// query neither asks for the next page nor waits out the silence after it.
INSTANTIATE_TEST_SUITE_P(Limits, PagingTest, testing::Values(
    PagingCase{"ServersWithinAPage", settings(3600000, 2, 10000, 6000),
               {[](int n) { return std::vector{page(2728 * (n - 1) + 1, 2728 * n)}; }},
               upTo(6000), End::ServerLimit, 3, 0},
    PagingCase{"ServersAtTheEndOfAPage", settings(3600000, 2, 10000, 5456),
               {[](int n) { return std::vector{page(2728 * (n - 1) + 1, 2728 * n)}; }},
               upTo(5456), End::ServerLimit, 2, 0},
    PagingCase{"PagesAtTheLastPage", settings(3600000, 2, 2),
               {[](int n) { return std::vector{page(2 * n - 1, 2 * n)}; }},
               upTo(4), End::PageLimit, 2, 0},
    // One page asked for, as --max-pages 1 asks: no wait for more.
    PagingCase{"OnePageOfMore", settings(3600000, 2, 1),
               {[](int) { return std::vector{page(1, 2)}; }},
               {1, 2}, End::PageLimit, 1, 0},
    PagingCase{"OnePageThatEndsTheList", settings(3600000, 2, 1),
               {[](int) { return std::vector{page(1, 1) + Zero}; }},
               {1}, End::Complete, 1, 0},
    PagingCase{"OnePageServersAtItsEnd", settings(3600000, 2, 1, 2728),
               {[](int) { return std::vector{page(1, 2728)}; }},
               upTo(2728), End::ServerLimit, 1, 0},
    PagingCase{"OnePageServersWithinIt", settings(3600000, 2, 1, 1000),
               {[](int) { return std::vector{page(1, 2728)}; }},
               upTo(1000), End::ServerLimit, 1, 0},
    // A master that floods one request with new pages is cut off at the page limit.
    PagingCase{"AFloodOfPages", settings(5000, 2),
               {[](int n) {
                   std::vector<std::string> pages;
                   for (int k = 1; n == 1 && k <= 30; ++k)
                       pages.push_back(page(2 * k - 1, 2 * k));
                   return pages;
               }},
               upTo(40), End::PageLimit, 20, 0}),
    [](const auto &info) { return info.param.name; });

// Where nothing listens on the master's port the system says so at once.
INSTANTIATE_TEST_SUITE_P(NothingListens, PagingTest, testing::Values(
    PagingCase{"NeverEndsAfterTheRetries", settings(3600000, 2),
               {[](int) { return std::vector<std::string>{}; }, [](int) { return true; }},
               {}, End::NoReply, 3, 750},
    // A master being restarted, up after the first request was refused,
    // that sends each page twice with junk between.
    PagingCase{"ARestartedMasterIsFoundAgain", settings(3600000, 10),
               {[](int n) {
                    const std::string reply = n == 2 ? page(1, 2) : page(3, 3) + Zero;
                    return std::vector{reply, "junk"s, reply};
                },
                [](int n) { return n == 1; }},
               {1, 2, 3}, End::Complete, 3, 250},
    PagingCase{"AMasterGoneDuringACrawlComesBack", settings(300, 10),
               {[](int n) { return std::vector{n == 1 ? page(1, 2) : page(3, 3) + Zero}; },
                [](int n) { return n == 2 || n == 3; }},
               {1, 2, 3}, End::Complete, 4, 750},
    PagingCase{"AMasterGoneDuringACrawlStaysAway", settings(300, 4),
               {[](int) { return std::vector{page(1, 2)}; }, [](int n) { return n > 1; }},
               {1, 2}, End::MasterGone, 6, 3750}),
    [](const auto &info) { return info.param.name; });

TEST(PagedQueryTest, AsksForEachPageWithTheLastAddressAsSeed)
{
    PagedQuery::Settings crawl = Crawl;
    crawl.region = 3;
    crawl.filter = "\\secure\\1";
    const Played run = play(crawl, {[](int n) {
        return std::vector{n == 1 ? page(1, 2) : n == 2 ? page(3, 258) : page(259, 259) + Zero};
    }});
    EXPECT_EQ(run.requestTexts, (std::vector{buildRequest(3, "\\secure\\1"),
                                             buildRequest(3, "\\secure\\1", "10.0.0.2:2"),
                                             buildRequest(3, "\\secure\\1", "10.0.1.2:258")}));
    // A page asked for again keeps its seed.
    const Played again = play(Crawl, {[](int n) {
        return n == 1 ? std::vector{page(1, 2)} : n == 2 ? std::vector<std::string>{} : std::vector{page(3, 3) + Zero};
    }});
    ASSERT_EQ(again.requestTexts.size(), 3u);
    EXPECT_EQ(again.requestTexts[2], again.requestTexts[1]);
}

struct BackoffCase
{
    const char *name;
    int timeoutMs;
    int retries;
    bool refused;
    std::vector<std::pair<int, int>> waits;
};

class BackoffTest : public testing::TestWithParam<BackoffCase> {};

TEST_P(BackoffTest, WaitsTwiceAsLongEachTime)
{
    const BackoffCase &row = GetParam();
    const bool refused = row.refused;
    const Played run = play(settings(row.timeoutMs, row.retries),
                         {[](int) { return std::vector<std::string>{}; }, [refused](int) { return refused; }});
    EXPECT_EQ(run.retries, row.waits);
    EXPECT_EQ(run.requests, row.retries + 1);
    EXPECT_EQ(run.end, End::NoReply);
}

INSTANTIATE_TEST_SUITE_P(Retries, BackoffTest, testing::Values(
    BackoffCase{"SilentByDefault", 3000, 2, false, {{1, 3000}, {2, 6000}}},
    BackoffCase{"SilentUpToTheLongestWait", 3000, 5, false,
                {{1, 3000}, {2, 6000}, {3, 12000}, {4, 24000}, {5, 30000}}},
    BackoffCase{"RefusedByDefault", 3000, 2, true, {{1, 250}, {2, 500}}},
    BackoffCase{"RefusedWithAShortTimeout", 100, 2, true, {{1, 100}, {2, 200}}},
    BackoffCase{"ALongTimeoutWaitsTheLongestAtOnce", 3600000, 2, false, {{1, 30000}, {2, 30000}}},
    BackoffCase{"NoRetries", 3000, 0, false, {}}),
    [](const auto &info) { return info.param.name; });

TEST(PagedQueryTest, EventsOutOfTurnChangeNothing)
{
    PagedQuery query(settings(1000, 2));
    // Before the start, nothing is awaited.
    EXPECT_TRUE(query.received(page(1, 1), 0).entries.empty());
    EXPECT_FALSE(query.deadline());
    EXPECT_FALSE(query.start(0).request.empty());
    // A deadline not yet come.
    EXPECT_EQ(query.deadlineReached(999).retry, 0);
    EXPECT_EQ(query.deadline(), 1000);
    // The system's word while the query waits to ask again is for a request already counted.
    EXPECT_EQ(query.deadlineReached(1000).retry, 1);
    const PagedQuery::Step refusedWhileWaiting = query.unreachable(1500);
    EXPECT_EQ(refusedWhileWaiting.retry, 0);
    EXPECT_FALSE(query.refused());
    EXPECT_EQ(query.deadline(), 2000);
    // A late answer to the first request is taken while the query waits to ask again.
    const PagedQuery::Step late = query.received(page(1, 1) + Zero, 1600);
    EXPECT_EQ(late.entries.size(), 1u);
    EXPECT_EQ(query.end(), End::Complete);
    EXPECT_FALSE(query.deadline());
    // Nothing after the end belongs to the query.
    EXPECT_TRUE(query.received(page(2, 2), 1700).entries.empty());
    EXPECT_TRUE(query.deadlineReached(5000).request.empty());
    EXPECT_EQ(query.unreachable(5000).retry, 0);
    EXPECT_EQ(query.serverCount(), 1u);
    EXPECT_EQ(query.pages(), 1);
    EXPECT_TRUE(query.complete());
}

TEST(PagedQueryTest, CountsWhatItIgnored)
{
    const Played run = play(Crawl, {[](int n) {
        return n == 1 ? std::vector{"junk"s, page(1, 2), page(1, 2)} : std::vector{page(2, 2), page(3, 3) + Zero};
    }});
    EXPECT_EQ(run.ignored, 3);
    EXPECT_EQ(run.pages, 2);
}

// Whatever bytes come, the query takes no entry twice and ends.
TEST(PagedQueryTest, TakesAnyBytes)
{
    std::vector<std::string> datagrams{"", Header, Header.substr(0, 5), Header + "\x01", page(1, 3) + "\x01\x02",
                                       Header + Zero + Zero, std::string(70000, '\xFF')};
    PagedQuery query(settings(1000, 0));
    (void)query.start(0);
    std::size_t given = 0;
    for (const std::string &datagram : datagrams)
        given += query.received(datagram, 1).entries.size();
    EXPECT_EQ(given, 3u);
    EXPECT_EQ(query.end(), End::Complete);
}

#include "Responder.h"

#include "Reply.h"
#include "RulesTesting.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>

using namespace kestrano;
using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

using Clock = Responder::Clock;
using Outcome = Responder::Outcome;

using kestrano::fixed::Start;

// The list served: 10.0.0.1:1 to 10.0.0.5:5, the third on map "dune".
std::shared_ptr<const ServerIndex> fiveServers()
{
    std::vector<ServerRecord> records;
    for (std::uint8_t n = 1; n <= 5; ++n)
        records.push_back({.entry = {{10, 0, 0, n}, n}, .map = n == 3 ? "dune" : "plain"});
    return std::make_shared<const ServerIndex>(records);
}

// A request for the list after seed, with the filter text as sent.
std::string ask(std::string_view seed = "0.0.0.0:0", std::string_view filter = "")
{
    return "1\xFF"s + std::string(seed) + '\0' + std::string(filter) + '\0';
}

// 192.0.2.n and 192.0.m.1, port 27000 + n.
Responder::Source host(int n)
{
    return {0xc0000200u + std::uint32_t(n), std::uint16_t(27000 + n)};
}
Responder::Source network(int m)
{
    return {0xc0000001u + (std::uint32_t(m) << 8), 27000};
}

// One request fed in, and what it should come to.
struct Step
{
    Clock::duration at;
    Responder::Source from;
    std::string request;
    Outcome outcome;
    std::size_t listed = 0; // servers on the page, the end marker not counted
    std::vector<std::string> log{};
};

struct Case
{
    const char *name;
    Responder::Settings settings;
    std::uint64_t maxSend = 10'000'000;
    bool served = true; // false: the list has not loaded yet
    std::vector<Step> steps;
    std::map<Count, std::uint64_t> counts; // at the end; the others stay 0
};

// What a step came to, compared whole.
struct Seen
{
    Outcome outcome;
    std::size_t listed;
    std::vector<std::string> log;
    bool operator==(const Seen &) const = default;
};

void PrintTo(const Seen &seen, std::ostream *out)
{
    constexpr const char *names[] = {"Answered", "Malformed", "Early", "OverBudget", "OverCeiling"};
    *out << names[int(seen.outcome)] << ", " << seen.listed << " listed";
    for (const std::string &line : seen.log)
        *out << "\n  " << line;
}

std::string from(Responder::Source source, std::string_view what)
{
    return "kestrano-master: " + std::to_string(source.address >> 24) + '.' + std::to_string(source.address >> 16 & 255)
        + '.' + std::to_string(source.address >> 8 & 255) + '.' + std::to_string(source.address & 255) + ':'
        + std::to_string(source.port) + ": " + std::string(what) + '\n';
}

Responder::Settings quiet(int perMinute = 60, int prefixLength = 24)
{
    return {.pageSize = 2, .perMinute = perMinute, .prefixLength = prefixLength, .key = kestrano::fixed::Key};
}

Responder::Settings verbose(int perMinute = 60)
{
    Responder::Settings settings = quiet(perMinute);
    settings.verbose = true;
    return settings;
}

const std::string RefusedFirst =
    "over budget, refused; more refusals of its budget in the next minute are counted, not logged";
const std::string OverCeiling =
    "over --max-send, refused: the replies to all sources together are at their ceiling (%N more refused since the "
    "last such line)";

std::string overCeiling(int heldBack)
{
    // Cut and joined: GCC 12 at -O3 warns of a replace() here that cannot overlap (-Wrestrict).
    const std::size_t at = OverCeiling.find("%N");
    return OverCeiling.substr(0, at) + std::to_string(heldBack) + OverCeiling.substr(at + 2);
}

void PrintTo(const Case &row, std::ostream *out)
{
    *out << row.name;
}

class ResponderTest : public testing::TestWithParam<Case>
{
};

} // namespace

// Each request fed in at its time: the outcome, the page and the log lines
// are those of the row, and the counts add up to the row's at the end. A
// page counts once the test says it went out, as the program does.
TEST_P(ResponderTest, DecidesEachRequest)
{
    const Case &row = GetParam();
    SendCeiling ceiling(row.maxSend);
    Responder responder(row.settings, ceiling);
    const auto servers = fiveServers();
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const Step &step = row.steps[i];
        const Responder::Decision decision =
            responder.respond(step.request, step.from, Start + step.at, row.served ? servers.get() : nullptr);
        const std::size_t entries = replyEntryCount(decision.page);
        const bool last = entries > 0 && replyEntry(decision.page, entries - 1).isZero();
        EXPECT_EQ((Seen{decision.outcome, entries - last, decision.log}),
                  (Seen{step.outcome, step.listed, step.log})) << "step " << i;
        EXPECT_EQ(decision.page.empty(), step.outcome != Outcome::Answered) << "step " << i;
        if (decision.outcome == Outcome::Answered)
            responder.sent(decision);
    }
    MasterCounts expected;
    for (const auto &[count, value] : row.counts)
        expected[count] = value;
    EXPECT_EQ(responder.counts().values, expected.values);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ResponderTest,
    testing::Values(
        Case{"APageThenTheLastWithTheEndMarker", quiet(), 10'000'000, true,
             {{0s, host(1), ask(), Outcome::Answered, 2},
              {0s, host(1), ask("10.0.0.4:4"), Outcome::Answered, 1}},
             {{Count::Answered, 2}, {Count::ServersSent, 3}, {Count::BytesSent, 6 + 12 + 6 + 12},
              {Count::LastPages, 1}}},
        Case{"VerboseTellsEachAnswer", verbose(), 10'000'000, true,
             {{0s, host(1), ask(), Outcome::Answered, 2, {from(host(1), "region 255, after 0.0.0.0:0, 2 servers")}},
              {0s, host(2), ask("10.0.0.2:2", "\\map\\dune"), Outcome::Answered, 1,
               {from(host(2), "region 255, after 10.0.0.2:2, filter \\map\\dune, 1 server, end of list")}}},
             {{Count::Answered, 2}, {Count::ServersSent, 3}, {Count::BytesSent, 18 + 18}, {Count::LastPages, 1}}},
        Case{"AStrangersMapNameReachesTheLogPrintable", verbose(), 10'000'000, true,
             {{0s, host(1), ask("0.0.0.0:0", "\\map\\x\n\x1b[2J"), Outcome::Answered, 0,
               {from(host(1), "region 255, after 0.0.0.0:0, filter \\map\\x\\x0a\\x1b[2J, 0 servers, end of list")}}},
             {{Count::Answered, 1}, {Count::BytesSent, 12}, {Count::LastPages, 1}}},
        // Junk fails the quick look and costs no budget, logged or not.
        Case{"JunkIsIgnoredUnlogged", verbose(1), 10'000'000, true,
             {{0s, host(1), "", Outcome::Malformed}, {0s, host(1), "2\xFF\0\0"s, Outcome::Malformed},
              {0s, host(1), "1\xFF" "0.0.0.0:0\0x"s, Outcome::Malformed},
              {0s, host(1), ask(), Outcome::Answered, 2, {from(host(1), "region 255, after 0.0.0.0:0, 2 servers")}}},
             {{Count::Malformed, 3}, {Count::Answered, 1}, {Count::ServersSent, 2}, {Count::BytesSent, 18}}},
        // No answer can reach port 0, so a request from there costs nothing.
        Case{"FromPortZeroIsIgnoredUnlogged", verbose(1), 10'000'000, true,
             {{0s, {host(1).address, 0}, ask(), Outcome::Malformed},
              {0s, host(1), ask(), Outcome::Answered, 2, {from(host(1), "region 255, after 0.0.0.0:0, 2 servers")}}},
             {{Count::Malformed, 1}, {Count::Answered, 1}, {Count::ServersSent, 2}, {Count::BytesSent, 18}}},
        // What looks like a request but is none spends its budget, and is told of with -v only.
        Case{"AMalformedRequestSpendsItsBudget", verbose(1), 10'000'000, true,
             {{0s, host(1), "1\xFFnot an address\0\0"s, Outcome::Malformed, 0,
               {from(host(1), "malformed request of 18 bytes, ignored")}},
              {1s, host(1), ask(), Outcome::OverBudget, 0, {from(host(1), "over budget, refused")}}},
             {{Count::Malformed, 1}, {Count::OverBudget, 1}}},
        Case{"QuietMalformedIsOnlyCounted", quiet(), 10'000'000, true,
             {{0s, host(1), "1\xFFnot an address\0\0"s, Outcome::Malformed}},
             {{Count::Malformed, 1}}},
        Case{"BeforeTheListNothingIsSpent", quiet(1), 10'000'000, false,
             {{0s, host(1), ask(), Outcome::Early}, {0s, host(1), ask(), Outcome::Early},
              {0s, host(1), "junk"s, Outcome::Malformed}},
             {{Count::Early, 2}, {Count::Malformed, 1}}},
        // The first refusal of a network's budget in a minute is logged, no other.
        Case{"TheFirstRefusalOfAMinuteIsLogged", quiet(1), 10'000'000, true,
             {{0s, host(1), ask(), Outcome::Answered, 2},
              {1s, host(1), ask(), Outcome::OverBudget, 0, {from(host(1), RefusedFirst)}},
              {2s, host(2), ask(), Outcome::OverBudget}, // of the same /24
              {60s, host(1), ask(), Outcome::Answered, 2},
              {61s, host(3), ask(), Outcome::OverBudget, 0, {from(host(3), RefusedFirst)}}},
             {{Count::Answered, 2}, {Count::ServersSent, 4}, {Count::BytesSent, 36}, {Count::OverBudget, 3}}},
        Case{"EachNetworkItsOwnBudget", quiet(1, 32), 10'000'000, true,
             {{0s, host(1), ask(), Outcome::Answered, 2}, {0s, host(2), ask(), Outcome::Answered, 2},
              {0s, network(7), ask(), Outcome::Answered, 2}},
             {{Count::Answered, 3}, {Count::ServersSent, 6}, {Count::BytesSent, 54}}},
        // Five lines a second about refusals; the next one let through tells of those held back.
        Case{"RefusalLinesAreHeldBackPastFiveASecond", quiet(1), 10'000'000, true,
             {{0s, network(1), ask(), Outcome::Answered, 2}, {0s, network(2), ask(), Outcome::Answered, 2},
              {0s, network(3), ask(), Outcome::Answered, 2}, {0s, network(4), ask(), Outcome::Answered, 2},
              {0s, network(5), ask(), Outcome::Answered, 2}, {0s, network(6), ask(), Outcome::Answered, 2},
              {0s, network(7), ask(), Outcome::Answered, 2},
              {0s, network(1), ask(), Outcome::OverBudget, 0, {from(network(1), RefusedFirst)}},
              {0s, network(2), ask(), Outcome::OverBudget, 0, {from(network(2), RefusedFirst)}},
              {0s, network(3), ask(), Outcome::OverBudget, 0, {from(network(3), RefusedFirst)}},
              {0s, network(4), ask(), Outcome::OverBudget, 0, {from(network(4), RefusedFirst)}},
              {0s, network(5), ask(), Outcome::OverBudget, 0, {from(network(5), RefusedFirst)}},
              {0s, network(6), ask(), Outcome::OverBudget},
              {1s, network(7), ask(), Outcome::OverBudget, 0,
               {"kestrano-master: held back 1 line about refusals\n", from(network(7), RefusedFirst)}}},
             {{Count::Answered, 7}, {Count::ServersSent, 14}, {Count::BytesSent, 7 * 18}, {Count::OverBudget, 7},
              {Count::HeldBack, 1}}},
        // A ceiling of 20 bytes a second: one page of 18 goes, then a line a second tells of the refusals.
        Case{"TheCeilingRefusesWhateverTheBudget", quiet(), 20, true,
             {{0s, host(1), ask(), Outcome::Answered, 2},
              {0s, host(1), ask(), Outcome::OverCeiling, 0, {from(host(1), overCeiling(0))}},
              {0s, network(9), ask(), Outcome::OverCeiling},
              {500ms, host(1), ask(), Outcome::OverCeiling},
              {1s, host(2), ask(), Outcome::Answered, 2},
              {1s, host(2), ask(), Outcome::OverCeiling, 0, {from(host(2), overCeiling(2))}}},
             {{Count::Answered, 2}, {Count::ServersSent, 4}, {Count::BytesSent, 36}, {Count::OverCeiling, 4}}},
        Case{"VerboseTellsEachRefusal", verbose(1), 18, true,
             {{0s, host(1), ask(), Outcome::Answered, 2, {from(host(1), "region 255, after 0.0.0.0:0, 2 servers")}},
              {0s, host(1), ask(), Outcome::OverBudget, 0, {from(host(1), "over budget, refused")}},
              {0s, host(1), ask(), Outcome::OverBudget, 0, {from(host(1), "over budget, refused")}},
              {0s, network(3), ask(), Outcome::OverCeiling, 0, {from(network(3), "over --max-send, refused")}}},
             {{Count::Answered, 1}, {Count::ServersSent, 2}, {Count::BytesSent, 18}, {Count::OverBudget, 2},
              {Count::OverCeiling, 1}}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// A page the system would not send is counted as a failure, not an
// answer, and told of with -v in the system's words, made printable.
TEST(ResponderSendTest, APageNotSentIsAFailure)
{
    for (const bool isVerbose : {false, true}) {
        SendCeiling ceiling(10'000'000);
        Responder responder(isVerbose ? verbose() : quiet(), ceiling);
        const auto servers = fiveServers();
        const Responder::Decision decision = responder.respond(ask(), host(1), Start, servers.get());
        ASSERT_EQ(decision.outcome, Outcome::Answered);
        const std::vector<std::string> log = responder.notSent(host(1), "Network unreachable\x1b");
        EXPECT_EQ(log, isVerbose ? std::vector{from(host(1), "Network unreachable\\x1b")} : std::vector<std::string>{});
        MasterCounts expected;
        expected[Count::Failed] = 1;
        EXPECT_EQ(responder.counts().values, expected.values) << "verbose " << isVerbose;
    }
}

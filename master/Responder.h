#pragma once

#include "LineBudget.h"
#include "MasterCounts.h"
#include "RateLimiter.h"
#include "SendBudget.h"
#include "ServerIndex.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

// The master's rules for one request: whether it is answered, and with
// which page, or why not, and what the log says of it. It owns no socket,
// list or clock: the caller reads a datagram, hands in its bytes, its
// source, the time and the list of the moment, sends the page it is given,
// tells how that went, and writes the lines it is given to the log.
//
// A valid request is answered with one page of the list, within a request
// budget per source network (RateLimiter) and a ceiling on the bytes a
// second of all replies (SendBudget, one thread's share of a SendCeiling).
// Malformed and refused requests get no answer; they are only counted, and
// a network's first refusal in a minute, and a refusal over the ceiling at
// most once a second, are logged, within a few lines a second; with
// verbose, every request is. Each thread that answers drives a Responder of
// its own: what it holds is that thread's, and its counts are summed with
// the others' when read.
class Responder
{
public:
    using Clock = RateLimiter::Clock;

    struct Settings
    {
        std::size_t pageSize = 0;
        int perMinute = 0;   // requests of one network
        int prefixLength = RateLimiter::DefaultPrefix; // which addresses make a network
        RateLimiter::Key key{}; // picks the networks that share a budget's slot; drawn at random
        std::size_t budgetSlots = RateLimiter::DefaultSlots; // this responder's share of the budgets' table
        bool verbose = false;   // a log line for every request
    };

    // Where a request came from, as the system gives it.
    struct Source
    {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
    };

    enum class Outcome {
        Answered,    // with the page given
        Malformed,   // not a request
        Early,       // before the first list: the client asks again, its budget whole
        OverBudget,  // its network's budget is spent
        OverCeiling, // all replies together are at the ceiling
    };

    struct Decision
    {
        Outcome outcome = Outcome::Malformed;
        std::string page{};             // to send, when Answered
        MasterCounts counts{};          // what it changed; for a page, what sent() counts once it is sent
        std::vector<std::string> log{}; // whole lines to log; for a page, once it is sent
    };

    Responder(const Settings &settings, SendCeiling &ceiling);

    // Decides what to do with a request of data from source at now, when
    // servers (null before the first list) is the list served. The page
    // is drawn from the budgets already; it is counted once sent() says it went.
    [[nodiscard]] Decision respond(std::string_view data, Source source, Clock::time_point now,
                                   const ServerIndex *servers);
    // The page of the decision went out.
    void sent(const Decision &answer);
    // The system would not send the page to source, for reason (its own
    // words): the line to log, if one is due.
    [[nodiscard]] std::vector<std::string> notSent(Source source, std::string_view reason);

    // What this one has done since it was made. Safe from any thread; each
    // figure is read on its own, so two may be a request apart.
    [[nodiscard]] MasterCounts counts() const;

private:
    Decision answer(std::string_view data, Source source, Clock::time_point now, const ServerIndex &servers);
    Decision refuse(RateLimiter::Verdict verdict, Source source, Clock::time_point now);
    Decision refuseOverCeiling(Source source, Clock::time_point now);
    void count(const MasterCounts &changed);
    // A line of the log about a request from source.
    static std::string line(Source source, std::string_view what);

    std::size_t m_pageSize;
    bool m_verbose;
    RateLimiter m_limiter;
    SendBudget m_sendBudget;
    LineBudget m_refusalLines; // refusals logged without verbose
    LineBudget m_ceilingLines; // likewise, refusals over the ceiling
    // Written by the thread that answers alone, read from any.
    std::array<std::atomic<std::uint64_t>, CountKinds> m_counts{};
};

} // namespace kestrano

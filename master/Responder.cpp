#include "Responder.h"

#include "HostText.h"
#include "MasterRequest.h"
#include "PrintableText.h"
#include "Reply.h"

namespace kestrano {

namespace {

// Lines about refusals logged without verbose, at most, a second.
constexpr int RefusalLinesPerSecond = 5;
// Lines about refusals over the ceiling: while it holds, every request may
// be one, and one line a second says it goes on.
constexpr int CeilingLinesPerSecond = 1;

Responder::Decision decided(Responder::Outcome outcome, Count count)
{
    Responder::Decision decision{.outcome = outcome};
    decision.counts[count] = 1;
    return decision;
}

// "1 server", "2 servers".
std::string serverCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " server" : " servers");
}

} // namespace

Responder::Responder(const Settings &settings, SendCeiling &ceiling)
    : m_pageSize(settings.pageSize)
    , m_verbose(settings.verbose)
    , m_limiter(settings.perMinute, settings.prefixLength, settings.key, settings.budgetSlots)
    , m_sendBudget(ceiling)
    , m_refusalLines(RefusalLinesPerSecond)
    , m_ceilingLines(CeilingLinesPerSecond)
{
}

Responder::Decision Responder::respond(std::string_view data, Source source, Clock::time_point now,
                                       const ServerIndex *servers)
{
    Decision decision;
    // The quick look first, so that junk costs as little as can be. Nothing
    // can be sent to port 0: a request from there, spoofed, costs no budget.
    if (!looksLikeMasterRequest(data) || source.port == 0)
        decision = decided(Outcome::Malformed, Count::Malformed);
    else if (!servers)
        decision = decided(Outcome::Early, Count::Early);
    else if (const auto verdict = m_limiter.check(source.address, now); verdict != RateLimiter::Verdict::Allowed)
        decision = refuse(verdict, source, now);
    else
        return answer(data, source, now, *servers);
    count(decision.counts);
    return decision;
}

// A request within its network's budget: the page it asks for, if it is
// a request and the ceiling lets the page go.
Responder::Decision Responder::answer(std::string_view data, Source source, Clock::time_point now,
                                      const ServerIndex &servers)
{
    const auto request = parseMasterRequest(data);
    if (!request) {
        Decision decision = decided(Outcome::Malformed, Count::Malformed);
        if (m_verbose)
            decision.log.push_back(line(source, "malformed request of " + std::to_string(data.size())
                                                    + " bytes, ignored"));
        count(decision.counts);
        return decision;
    }
    Decision decision{.outcome = Outcome::Answered, .page = servers.replyPage(*request, m_pageSize)};
    if (!m_sendBudget.take(decision.page.size(), now)) {
        decision = refuseOverCeiling(source, now);
        count(decision.counts);
        return decision;
    }
    const std::size_t entries = replyEntryCount(decision.page);
    const bool last = entries > 0 && replyEntry(decision.page, entries - 1).isZero();
    const std::size_t listed = entries - (last ? 1 : 0);
    decision.counts[Count::Answered] = 1;
    decision.counts[Count::ServersSent] = listed;
    decision.counts[Count::BytesSent] = decision.page.size();
    decision.counts[Count::LastPages] = last ? 1 : 0;
    if (m_verbose) {
        // A stranger's filter: no line break or terminal escape in a map name reaches the log as such.
        const std::string filter = printableText(filterText(request->filters));
        decision.log.push_back(line(source, "region " + std::to_string(request->region) + ", after "
                                                + entryText(request->seed) + ", "
                                                + (filter.empty() ? "" : "filter " + filter + ", ") + serverCount(listed)
                                                + (last ? ", end of list" : "")));
    }
    return decision;
}

// Counts a refusal, and logs it: each one with verbose, else the first of a
// source's budget in a minute, if the log has room for it, after a line
// about those the log held back, if any.
Responder::Decision Responder::refuse(RateLimiter::Verdict verdict, Source source, Clock::time_point now)
{
    Decision decision = decided(Outcome::OverBudget, Count::OverBudget);
    std::uint64_t heldBack = 0;
    if (m_verbose) {
        decision.log.push_back(line(source, "over budget, refused"));
    } else if (verdict == RateLimiter::Verdict::RefusedFirst && m_refusalLines.take(now, heldBack)) {
        if (heldBack > 0)
            decision.log.push_back("kestrano-master: " + countedText(nameOf(Count::HeldBack).summary, heldBack)
                                   + "\n");
        decision.log.push_back(line(source, "over budget, refused; more refusals of its budget in the next "
                                            "minute are counted, not logged"));
    }
    return decision;
}

// Counts a refusal over the ceiling on all replies, and logs it: each one
// with verbose, else at most one a second, since while the ceiling holds
// every request from anywhere may be refused.
Responder::Decision Responder::refuseOverCeiling(Source source, Clock::time_point now)
{
    Decision decision = decided(Outcome::OverCeiling, Count::OverCeiling);
    std::uint64_t heldBack = 0;
    if (m_verbose)
        decision.log.push_back(line(source, "over --max-send, refused"));
    else if (m_ceilingLines.take(now, heldBack))
        decision.log.push_back(line(source, "over --max-send, refused: the replies to all sources together are at "
                                            "their ceiling (" + std::to_string(heldBack)
                                            + " more refused since the last such line)"));
    return decision;
}

void Responder::sent(const Decision &answer)
{
    count(answer.counts);
}

std::vector<std::string> Responder::notSent(Source source, std::string_view reason)
{
    MasterCounts failed;
    failed[Count::Failed] = 1;
    count(failed);
    if (!m_verbose)
        return {};
    return {line(source, printableText(reason))};
}

// One thread writes the counts: a load and a store each, not a locked add.
void Responder::count(const MasterCounts &changed)
{
    for (std::size_t i = 0; i < CountKinds; ++i) {
        if (changed.values[i] > 0)
            m_counts[i].store(m_counts[i].load(std::memory_order_relaxed) + changed.values[i],
                              std::memory_order_relaxed);
    }
}

// Relaxed reads: a reader on another thread must never make the answering one wait.
MasterCounts Responder::counts() const
{
    MasterCounts counts;
    for (std::size_t i = 0; i < CountKinds; ++i)
        counts.values[i] = m_counts[i].load(std::memory_order_relaxed);
    counts[Count::Shared] = m_limiter.sharedRequests();
    // The lines about budget refusals alone: those over the ceiling are
    // refusals counted apart, and each ceiling line tells how many it stands for.
    counts[Count::HeldBack] = m_refusalLines.heldBack();
    return counts;
}

std::string Responder::line(Source source, std::string_view what)
{
    return "kestrano-master: " + dottedQuad(source.address) + ':' + std::to_string(source.port) + ": "
        + std::string(what) + '\n';
}

} // namespace kestrano

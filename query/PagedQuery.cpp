#include "PagedQuery.h"

#include "Reply.h"
#include "ServerList.h"

#include <algorithm>

namespace kestrano {

namespace {

// A master that does not answer is asked again after a wait that doubles
// each time, up to this, so that a busy master is not hammered.
constexpr int LongestBackoffMs = 30000;

// A port where nothing listens is asked again far sooner than a silent
// master: the system said so at once, and a master being restarted
// listens again within moments. The wait doubles from this, as after a
// silence, but from the time-out where that is shorter; with the defaults
// a port where nothing listens ends the run after 0.75 s.
constexpr int FirstRefusedWaitMs = 250;

} // namespace

PagedQuery::PagedQuery(Settings settings)
    : m_settings(std::move(settings))
{
}

PagedQuery::Step PagedQuery::start(std::int64_t nowMs)
{
    return m_phase == Phase::Idle ? ask(nowMs) : Step{};
}

PagedQuery::Step PagedQuery::received(std::string_view datagram, std::int64_t nowMs)
{
    if (m_phase == Phase::Idle || m_phase == Phase::Ended)
        return {};
    if (!isMasterReply(datagram)) {
        ++m_ignored;
        return {};
    }
    m_replied = true;
    Step step;
    const std::size_t count = replyEntryCount(datagram);
    ServerEntry last;
    bool ended = false;
    bool full = false;
    for (std::size_t i = 0; i < count; ++i) {
        const ServerEntry entry = replyEntry(datagram, i);
        ended = entry.isZero();
        full = !ended && m_seen.size() >= m_settings.maxServers;
        if (ended || full)
            break;
        last = entry;
        if (m_seen.insert(entry))
            step.entries.push_back(entry);
    }
    // A limit reached by the page's last entry stops the query here too: the
    // next page, or the silence after this one, would bring nothing it may keep.
    full = full || (!ended && m_seen.size() >= m_settings.maxServers);
    if (step.entries.empty() && !ended && !full) {
        // Not the page asked for: the wait for it goes on.
        ++m_ignored;
        return {};
    }
    ++m_pages;
    m_retry = 0;
    // The end marker ends the query: nothing that comes later belongs to it.
    if (ended) {
        m_complete = true;
        finish(End::Complete);
    } else if (full) {
        finish(End::ServerLimit);
    } else if (m_pages >= m_settings.maxPages) {
        finish(End::PageLimit);
    } else {
        m_seed = last;
        step.request = ask(nowMs).request;
    }
    return step;
}

PagedQuery::Step PagedQuery::deadlineReached(std::int64_t nowMs)
{
    if (m_phase == Phase::Idle || m_phase == Phase::Ended || nowMs < m_deadline)
        return {};
    if (m_phase == Phase::BackingOff)
        return ask(nowMs);
    m_refused = false;
    return askAgainOrEnd(nowMs, m_settings.timeoutMs);
}

PagedQuery::Step PagedQuery::unreachable(std::int64_t nowMs)
{
    if (m_phase != Phase::Waiting)
        return {};
    m_refused = true;
    return askAgainOrEnd(nowMs, std::min(FirstRefusedWaitMs, m_settings.timeoutMs));
}

void PagedQuery::sendFailed()
{
    finish(End::SendFailed);
}

std::optional<std::int64_t> PagedQuery::deadline() const
{
    if (m_phase == Phase::Waiting || m_phase == Phase::BackingOff)
        return m_deadline;
    return std::nullopt;
}

// The request for the page after the seed, awaited until the time-out.
PagedQuery::Step PagedQuery::ask(std::int64_t nowMs)
{
    m_phase = Phase::Waiting;
    m_deadline = nowMs + m_settings.timeoutMs;
    Step step;
    step.request = buildRequest(m_settings.region, m_settings.filter, entryText(m_seed));
    return step;
}

// Asks again after a wait that starts at firstWaitMs and doubles with each
// retry, or ends the query once the retries are spent.
PagedQuery::Step PagedQuery::askAgainOrEnd(std::int64_t nowMs, int firstWaitMs)
{
    if (m_retry < m_settings.retries) {
        const std::int64_t doubled = std::int64_t(firstWaitMs) << std::min(m_retry, 20);
        Step step;
        step.waitMs = int(std::min<std::int64_t>(doubled, LongestBackoffMs));
        step.retry = ++m_retry;
        m_phase = Phase::BackingOff;
        m_deadline = nowMs + step.waitMs;
        return step;
    }
    if (m_replied && m_refused)
        finish(End::MasterGone);
    else if (m_replied)
        finish(m_pages > 0 ? End::MasterSilent : End::NoServers);
    else
        finish(End::NoReply);
    return {};
}

void PagedQuery::finish(End end)
{
    m_phase = Phase::Ended;
    m_end = end;
}

} // namespace kestrano

#pragma once

#include "EntrySet.h"
#include "Request.h"
#include "ServerEntry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

// The rules of one query of a master: which request to send and when, which
// reply is the page asked for, when to ask again, and how the query ends.
// It owns no socket, timer or clock: the caller sends the requests, reads
// the replies and keeps the time, a plain count of milliseconds from any
// start, and feeds each event in; each call answers with what to do next.
//
// The whole list, page after page, each asked for with the last address
// received as its seed, until the end marker, a limit, or a master that
// stops answering; the query ends as soon as one comes. Only datagrams with the master's reply header count, and a reply that
// brings nothing new (a copy, a late answer to a request asked again) is
// not taken for the page the query waits for.
class PagedQuery
{
public:
    struct Settings
    {
        std::uint8_t region = AllRegions;
        std::string filter; // as filterText() writes it
        int timeoutMs = 3000;
        int retries = 2;
        int maxPages = 10000; // pages after which the query stops
        std::size_t maxServers = 10000000; // servers after which the query stops
    };

    // How the query ended; Running until it has.
    enum class End {
        Running,
        Complete,     // the end marker came
        NoReply,      // no reply at all, after every retry
        SendFailed,   // the caller could not send a request
        PageLimit,    // partial: maxPages reached
        ServerLimit,  // partial: maxServers reached
        MasterSilent, // partial: the master stopped answering before the end of its list
        MasterGone,   // partial: then nothing listened on its port any more
        NoServers,    // partial: the master's replies brought no servers
    };

    // What the caller does after an event, in this order.
    struct Step
    {
        std::vector<ServerEntry> entries; // new ones, in reply order; none is ever given twice
        std::string request; // a request to send to the master now; empty: none
        int retry = 0; // the master has not answered: retry number `retry` goes out after waitMs
        int waitMs = 0;
    };

    explicit PagedQuery(Settings settings);

    // The first request, at nowMs.
    [[nodiscard]] Step start(std::int64_t nowMs);
    // A datagram from the master's address and port: any bytes at all.
    [[nodiscard]] Step received(std::string_view datagram, std::int64_t nowMs);
    // The time of deadline() has come; earlier calls change nothing.
    [[nodiscard]] Step deadlineReached(std::int64_t nowMs);
    // The system says that nothing listens on the master's port. Counts once
    // a request, while its answer is awaited: then as a silence, only sooner.
    [[nodiscard]] Step unreachable(std::int64_t nowMs);
    // The request of the last step could not be sent: the query ends.
    void sendFailed();

    // When deadlineReached() is next due; none once the query has ended.
    [[nodiscard]] std::optional<std::int64_t> deadline() const;
    [[nodiscard]] End end() const { return m_end; }
    [[nodiscard]] bool ended() const { return m_end != End::Running; }

    // Servers found, each counted once.
    [[nodiscard]] std::size_t serverCount() const { return m_seen.size(); }
    // Replies that brought something new, or the end marker.
    [[nodiscard]] int pages() const { return m_pages; }
    [[nodiscard]] bool complete() const { return m_complete; }
    // Datagrams that were no master reply, or brought nothing new.
    [[nodiscard]] int ignoredCount() const { return m_ignored; }
    // Whether the system said that nothing listens, in answer to the last request.
    [[nodiscard]] bool refused() const { return m_refused; }

private:
    enum class Phase { Idle, Waiting, BackingOff, Ended };

    [[nodiscard]] Step ask(std::int64_t nowMs);
    [[nodiscard]] Step askAgainOrEnd(std::int64_t nowMs, int firstWaitMs);
    void finish(End end);

    Settings m_settings;
    Phase m_phase = Phase::Idle;
    End m_end = End::Running;
    std::int64_t m_deadline = 0;
    ServerEntry m_seed;
    int m_retry = 0;
    int m_pages = 0;
    int m_ignored = 0;
    bool m_replied = false; // a reply of the master's came, new or not
    bool m_complete = false;
    bool m_refused = false;
    EntrySet m_seen;
};

} // namespace kestrano

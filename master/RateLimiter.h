#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrano {

// A request budget per source network: the sources of one network (by
// default a /24, as DNS servers' response rate limiting counts them) may make
// perMinute requests a minute together, in bursts of up to perMinute; so
// spoofing every address of a victim's network buys no more than its one
// budget. Budgets live in a fixed table of slots; a network's slot is a hash
// of its address, keyed at random when the limiter is made, and networks that
// fall in one slot share its budget. So no number of addresses, spoofed or
// not, buys anyone more than one budget: a crowd makes the limit stricter for
// those who share a slot with it, never looser, and no one outside can tell
// which networks share a slot. The table is allocated once; each call costs O(1).
// Used from one thread: each thread that answers keeps a limiter of its own.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    using Key = std::array<std::uint64_t, 2>;

    enum class Verdict {
        Allowed,
        RefusedFirst, // over budget, and the first refusal of its slot in a minute
        Refused,      // over budget again within that minute
    };

    // The shortest and longest network prefix a budget may be drawn on by.
    static constexpr int ShortestPrefix = 8;
    static constexpr int LongestPrefix = 32;
    static constexpr int DefaultPrefix = 24;
    static constexpr std::size_t DefaultSlots = 65536;

    // perMinute is at least 1; prefixLength, from ShortestPrefix to
    // LongestPrefix, is how many leading bits of an address name its network
    // (32: one budget an address); slots is rounded up to a power of two. The
    // key picks which networks share a slot: the program draws it from the
    // system's secure random source, a test gives one to know it. The time
    // of each call is passed in; nothing here reads a clock.
    RateLimiter(int perMinute, int prefixLength, Key key, std::size_t slots = DefaultSlots);

    // Whether a request from source at now is within its slot's budget;
    // draws on the budget if so.
    Verdict check(std::uint32_t source, Clock::time_point now);

    // Requests that found their slot's budget drawn on by another network,
    // and not yet whole again. Safe to read from any thread.
    std::uint64_t sharedRequests() const { return m_shared.load(std::memory_order_relaxed); }

private:
    struct Slot
    {
        Clock::time_point fullAt;     // when its budget is whole again
        Clock::time_point quietUntil; // until then, its refusals are not the first
        std::uint32_t lastNetwork = 0;
    };

    std::size_t slotOf(std::uint32_t network) const;

    Clock::duration m_interval; // one request's worth of budget
    Clock::duration m_burst;    // how far fullAt may lie ahead of a request that is allowed
    std::uint32_t m_networkMask;
    Key m_key;
    std::vector<Slot> m_slots;
    std::atomic<std::uint64_t> m_shared = 0;
};

} // namespace kestrano

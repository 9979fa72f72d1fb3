#include "RateLimiter.h"

#include "SipHash.h"

#include <algorithm>
#include <bit>

namespace kestrano {

using namespace std::chrono_literals;

RateLimiter::RateLimiter(int perMinute, int prefixLength, Key key, std::size_t slots)
    // Rounded up, so that the budget errs on the strict side.
    : m_interval((Clock::duration(1min) + Clock::duration(perMinute - 1)) / perMinute)
    , m_burst(m_interval * (perMinute - 1))
    , m_networkMask(~std::uint32_t(0) << (LongestPrefix - std::clamp(prefixLength, ShortestPrefix, LongestPrefix)))
    , m_key(key)
    , m_slots(std::bit_ceil(std::max<std::size_t>(slots, 1)))
{
}

RateLimiter::Verdict RateLimiter::check(std::uint32_t source, Clock::time_point now)
{
    const std::uint32_t network = source & m_networkMask;
    Slot &slot = m_slots[slotOf(network)];
    if (slot.lastNetwork != network) {
        // One thread writes it: a store, not a locked add.
        if (slot.fullAt > now)
            m_shared.store(m_shared.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        slot.lastNetwork = network;
    }
    // The budget left is what the time from now to fullAt has not used up.
    if (slot.fullAt > now + m_burst) {
        if (now < slot.quietUntil)
            return Verdict::Refused;
        slot.quietUntil = now + 1min;
        return Verdict::RefusedFirst;
    }
    slot.fullAt = std::max(slot.fullAt, now) + m_interval;
    return Verdict::Allowed;
}

std::size_t RateLimiter::slotOf(std::uint32_t network) const
{
    // Keyed, so that whoever finds two of their own networks sharing a
    // slot still cannot aim at someone else's.
    const char bytes[4] = {char(network), char(network >> 8), char(network >> 16), char(network >> 24)};
    return std::size_t(sipHash(m_key, std::string_view(bytes, sizeof bytes))) & (m_slots.size() - 1);
}

} // namespace kestrano

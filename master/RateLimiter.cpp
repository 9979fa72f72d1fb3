#include "RateLimiter.h"

#include "SipHash.h"

#include <QRandomGenerator>

#include <algorithm>
#include <bit>

using namespace std::chrono_literals;

RateLimiter::RateLimiter(int perMinute, int prefixLength, std::size_t slots, Key key)
    // Rounded up, so that the budget errs on the strict side.
    : m_interval((Clock::duration(1min) + Clock::duration(perMinute - 1)) / perMinute)
    , m_burst(m_interval * (perMinute - 1))
    , m_networkMask(~std::uint32_t(0) << (LongestPrefix - std::clamp(prefixLength, ShortestPrefix, LongestPrefix)))
    , m_key(key)
    , m_slots(std::bit_ceil(std::max<std::size_t>(slots, 1)))
{
}

RateLimiter::Key RateLimiter::randomKey()
{
    return {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
}

RateLimiter::Verdict RateLimiter::check(std::uint32_t source, Clock::time_point now)
{
    const std::uint32_t network = source & m_networkMask;
    Slot &slot = m_slots[slotOf(network)];
    if (slot.lastNetwork != network) {
        if (slot.fullAt > now)
            m_shared.fetch_add(1, std::memory_order_relaxed);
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

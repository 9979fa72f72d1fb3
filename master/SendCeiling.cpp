#include "SendCeiling.h"

#include <algorithm>
#include <ratio>

namespace kestrano {

using namespace std::chrono_literals;

namespace {

// The bucket holds a second of sending: a burst of replies goes at once,
// and a long one at the rate.
constexpr SendCeiling::Clock::duration Depth = 1s;

} // namespace

SendCeiling::SendCeiling(std::uint64_t bytesPerSecond)
    : m_bytesPerSecond(std::max<std::uint64_t>(bytesPerSecond, 1))
{
}

bool SendCeiling::take(std::uint64_t bytes, Clock::time_point now)
{
    const Clock::duration cost = costOf(bytes);
    // The bucket holds what the time from now to fullAt has not used up.
    const Clock::duration room = std::max(Depth - cost, Clock::duration::zero());
    const Clock::rep latest = (now + room).time_since_epoch().count();
    Clock::rep fullAt = m_fullAt.load(std::memory_order_relaxed);
    do {
        if (fullAt > latest)
            return false;
    } while (!m_fullAt.compare_exchange_weak(
        fullAt, std::max(fullAt, now.time_since_epoch().count()) + cost.count(), std::memory_order_relaxed));
    return true;
}

// How long the bucket takes to fill with bytes, rounded up so that the
// ceiling errs on the strict side. A reply is far below the 2^64 / 10^9
// bytes that would overflow this.
SendCeiling::Clock::duration SendCeiling::costOf(std::uint64_t bytes) const
{
    using Ticks = Clock::duration;
    constexpr std::uint64_t TicksPerSecond = std::uint64_t(Ticks::period::den / Ticks::period::num);
    return Ticks(Ticks::rep((bytes * TicksPerSecond + m_bytesPerSecond - 1) / m_bytesPerSecond));
}

} // namespace kestrano

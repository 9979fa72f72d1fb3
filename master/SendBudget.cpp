#include "SendBudget.h"

#include <algorithm>
#include <ratio>

using namespace std::chrono_literals;

namespace {

// The bucket holds a second of sending: a burst of replies goes at once,
// and a long one at the rate.
constexpr SendBudget::Clock::duration Depth = 1s;

} // namespace

SendBudget::SendBudget(std::uint64_t bytesPerSecond)
    : m_bytesPerSecond(std::max<std::uint64_t>(bytesPerSecond, 1))
{
}

bool SendBudget::take(std::uint64_t bytes, Clock::time_point now)
{
    const Clock::duration cost = costOf(bytes);
    // The bucket holds what the time from now to m_fullAt has not used up.
    const Clock::duration room = std::max(Depth - cost, Clock::duration::zero());
    if (m_fullAt > now + room)
        return false;
    m_fullAt = std::max(m_fullAt, now) + cost;
    return true;
}

// How long the bucket takes to fill with bytes, rounded up so that the
// ceiling errs on the strict side. A reply is far below the 2^64 / 10^9
// bytes that would overflow this.
SendBudget::Clock::duration SendBudget::costOf(std::uint64_t bytes) const
{
    using Ticks = Clock::duration;
    constexpr std::uint64_t TicksPerSecond = std::uint64_t(Ticks::period::den / Ticks::period::num);
    return Ticks(Ticks::rep((bytes * TicksPerSecond + m_bytesPerSecond - 1) / m_bytesPerSecond));
}

#include "SendBudget.h"

#include <algorithm>

namespace kestrano {

SendBudget::SendBudget(SendCeiling &ceiling)
    : m_ceiling(ceiling)
    , m_chunk(std::clamp<std::uint64_t>(ceiling.bytesPerSecond() / 100, 1, LargestChunk))
{
}

bool SendBudget::take(std::uint64_t bytes, Clock::time_point now)
{
    if (bytes > m_held) {
        // A chunk if the bucket has one, else just what this reply lacks.
        const std::uint64_t lacking = bytes - m_held;
        const std::uint64_t chunk = std::max(lacking, m_chunk);
        if (m_ceiling.take(chunk, now))
            m_held += chunk;
        else if (chunk > lacking && m_ceiling.take(lacking, now))
            m_held += lacking;
        else
            return false;
    }
    m_held -= bytes;
    return true;
}

} // namespace kestrano

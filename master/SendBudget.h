#pragma once

#include "SendCeiling.h"

#include <cstdint>

namespace kestrano {

// One answering thread's share of a SendCeiling shared by all: it takes
// bytes from the shared bucket a chunk at a time and spends them reply by
// reply, so that threads meet on the shared bucket once a chunk, not once
// a reply. No share spends more than it took, so from the start on all
// replies together keep to the ceiling; what a share holds unspent, a chunk
// at most, may only go out in a later second than it was taken in. Used
// from one thread.
class SendBudget
{
public:
    using Clock = SendCeiling::Clock;

    // A hundredth of a second of the ceiling, and never more than a chunk.
    static constexpr std::uint64_t LargestChunk = 64 * 1024;

    explicit SendBudget(SendCeiling &ceiling);

    // Whether a reply of bytes may be sent at now; draws on the share, and
    // through it on the ceiling, if so.
    bool take(std::uint64_t bytes, Clock::time_point now);

private:
    SendCeiling &m_ceiling;
    std::uint64_t m_chunk;
    std::uint64_t m_held = 0; // taken from the ceiling, not yet spent
};

} // namespace kestrano

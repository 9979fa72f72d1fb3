#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kestrano {

// A ceiling on the bytes a second that all replies together may take,
// whoever asks and whichever thread answers: a token bucket that fills at
// bytesPerSecond and holds one second's worth. It bounds what the master
// can be made to send to any number of addresses, spoofed or not, where a
// budget per source network bounds what one network receives. Kept as the
// time at which the bucket is full again, as RateLimiter keeps its budgets,
// in one atomic: threads draw on it without a lock, each through a
// SendBudget of its own that takes a chunk at a time. The time of each call
// is passed in; nothing here reads a clock.
class SendCeiling
{
public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond is at least 1.
    explicit SendCeiling(std::uint64_t bytesPerSecond);

    // Whether bytes may be sent at now; draws on the bucket if so. More
    // bytes than the bucket holds go when the bucket is full, so that the
    // rate holds over time whatever the size of a reply. Safe from any thread.
    bool take(std::uint64_t bytes, Clock::time_point now);

    std::uint64_t bytesPerSecond() const { return m_bytesPerSecond; }

private:
    Clock::duration costOf(std::uint64_t bytes) const;

    std::uint64_t m_bytesPerSecond;
    std::atomic<Clock::rep> m_fullAt{Clock::duration::min().count()}; // when the bucket is full again
};

} // namespace kestrano

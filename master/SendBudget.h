#pragma once

#include <chrono>
#include <cstdint>

// A ceiling on the bytes a second that all replies together may take,
// whoever asks: a token bucket that fills at bytesPerSecond and holds one
// second's worth. It bounds what the master can be made to send to any
// number of addresses, spoofed or not, where a budget per source network
// bounds what one network receives. Kept as the time at which the bucket is
// full again, as RateLimiter keeps its budgets; used from one thread.
class SendBudget
{
public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond is at least 1.
    explicit SendBudget(std::uint64_t bytesPerSecond);

    // Whether a reply of bytes may be sent at now; draws on the bucket if
    // so. A reply larger than the bucket goes when the bucket is full, so
    // that the rate holds over time whatever the size of a reply.
    bool take(std::uint64_t bytes, Clock::time_point now);

private:
    Clock::duration costOf(std::uint64_t bytes) const;

    std::uint64_t m_bytesPerSecond;
    Clock::time_point m_fullAt; // when the bucket is full again
};

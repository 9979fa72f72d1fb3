#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

// A request budget per source address: each source may make perMinute
// requests a minute, in bursts of up to perMinute. At most maxSources are
// tracked, most recently seen first. A source whose budget is whole again
// is forgotten, since it has nothing left to remember; when the table is
// full, a new source takes the place of the one seen least recently, so that
// no flood of addresses, spoofed or not, can lock a newcomer out. Each call
// costs O(1), amortised, however full the table.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(int perMinute, std::size_t maxSources = 4096);

    // Whether a request from source at now is within its budget; counts it if so.
    bool allow(std::uint32_t source, Clock::time_point now);

    std::size_t trackedSources() const { return m_recent.size(); }
    // Sources forgotten before their budget was whole, to make room for a
    // new one in a full table. Safe to read from any thread.
    std::uint64_t evictedSources() const { return m_evicted.load(std::memory_order_relaxed); }

private:
    struct Bucket
    {
        std::uint32_t source = 0;
        double tokens = 0;
        Clock::time_point last;
    };

    double tokensAt(const Bucket &bucket, Clock::time_point now) const;
    void forgetOldest();

    double m_capacity;
    double m_perSecond;
    std::size_t m_maxSources;
    std::list<Bucket> m_recent; // most recently seen first
    std::unordered_map<std::uint32_t, std::list<Bucket>::iterator> m_index;
    std::atomic<std::uint64_t> m_evicted = 0;
};

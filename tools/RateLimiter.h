#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// A request budget per source address: each source may make perMinute
// requests a minute, in bursts of up to perMinute. At most maxSources are
// tracked; sources idle long enough to have their whole budget back are
// forgotten, and while the table is full of active sources new ones are
// refused, so that a flood from many addresses cannot grow it.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(int perMinute, std::size_t maxSources = 4096);

    // Whether a request from source at now is within its budget; counts it if so.
    bool allow(std::uint32_t source, Clock::time_point now);

    std::size_t trackedSources() const { return m_buckets.size(); }

private:
    struct Bucket
    {
        double tokens = 0;
        Clock::time_point last;
    };

    void forgetIdle(Clock::time_point now);

    double m_capacity;
    double m_perSecond;
    std::size_t m_maxSources;
    Clock::time_point m_lastSweep{};
    std::unordered_map<std::uint32_t, Bucket> m_buckets;
};

/*
 * Keeps one token bucket per source and refills it only when that source asks again, so no timer
 * runs; allow() sweeps, looks up, refills and then spends.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace {

// How often idle sources are looked for while the table is not full.
constexpr std::chrono::seconds SweepInterval{60};

double seconds(RateLimiter::Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

RateLimiter::RateLimiter(int perMinute, std::size_t maxSources)
    : m_capacity(perMinute)
    , m_perSecond(perMinute / 60.0)
    , m_maxSources(maxSources)
{
}

bool RateLimiter::allow(std::uint32_t source, Clock::time_point now)
{
    // Sweeps before the lookup, because erasing could invalidate the iterator found.
    if (now - m_lastSweep >= SweepInterval || m_buckets.size() >= m_maxSources)
        forgetIdle(now);
    auto found = m_buckets.find(source);
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= m_maxSources)
            return false;
        found = m_buckets.emplace(source, Bucket{m_capacity, now}).first;
    }
    Bucket &bucket = found->second;
    // A refused request keeps its fraction: at 60 a minute, two calls half a second apart add up
    // to one token.
    bucket.tokens = std::min(m_capacity, bucket.tokens + seconds(now - bucket.last) * m_perSecond);
    bucket.last = now;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

void RateLimiter::forgetIdle(Clock::time_point now)
{
    m_lastSweep = now;
    // Forgetting a bucket that would be full again changes nothing, as a new one starts full.
    std::erase_if(m_buckets, [&](const auto &entry) {
        const Bucket &bucket = entry.second;
        return bucket.tokens + seconds(now - bucket.last) * m_perSecond >= m_capacity;
    });
}

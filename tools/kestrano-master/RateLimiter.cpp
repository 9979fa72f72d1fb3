#include "RateLimiter.h"

#include <algorithm>

RateLimiter::RateLimiter(int perMinute, std::size_t maxSources)
    : m_capacity(perMinute)
    , m_perSecond(perMinute / 60.0)
    , m_maxSources(std::max<std::size_t>(maxSources, 1))
{
    m_index.reserve(m_maxSources);
}

bool RateLimiter::allow(std::uint32_t source, Clock::time_point now)
{
    // The least recently seen sources come back to a whole budget first;
    // each is forgotten once, so this costs O(1) a call, amortised.
    while (!m_recent.empty() && tokensAt(m_recent.back(), now) >= m_capacity)
        forgetOldest();

    if (const auto found = m_index.find(source); found != m_index.end()) {
        m_recent.splice(m_recent.begin(), m_recent, found->second);
    } else {
        if (m_recent.size() >= m_maxSources) {
            forgetOldest();
            m_evicted.fetch_add(1, std::memory_order_relaxed);
        }
        m_recent.push_front({source, m_capacity, now});
        m_index.emplace(source, m_recent.begin());
    }
    Bucket &bucket = m_recent.front();
    bucket.tokens = std::min(m_capacity, tokensAt(bucket, now));
    bucket.last = now;
    if (bucket.tokens < 1)
        return false;
    bucket.tokens -= 1;
    return true;
}

double RateLimiter::tokensAt(const Bucket &bucket, Clock::time_point now) const
{
    return bucket.tokens + std::chrono::duration<double>(now - bucket.last).count() * m_perSecond;
}

void RateLimiter::forgetOldest()
{
    m_index.erase(m_recent.back().source);
    m_recent.pop_back();
}

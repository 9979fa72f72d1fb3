#include "RateLimiter.h"

#include <QRandomGenerator>

#include <algorithm>
#include <bit>

using namespace std::chrono_literals;

namespace {

void sipRound(std::uint64_t &v0, std::uint64_t &v1, std::uint64_t &v2, std::uint64_t &v3)
{
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

// SipHash-2-4 of the four bytes of word, low byte first: a keyed hash whose
// collisions tell nothing of other pairs', so that whoever finds two of their
// own addresses sharing a slot still cannot aim at someone else's.
std::uint64_t sipHash(const RateLimiter::Key &key, std::uint32_t word)
{
    std::uint64_t v0 = key[0] ^ 0x736f6d6570736575;
    std::uint64_t v1 = key[1] ^ 0x646f72616e646f6d;
    std::uint64_t v2 = key[0] ^ 0x6c7967656e657261;
    std::uint64_t v3 = key[1] ^ 0x7465646279746573;
    const std::uint64_t lastBlock = std::uint64_t(4) << 56 | word; // the length, then the bytes
    v3 ^= lastBlock;
    sipRound(v0, v1, v2, v3);
    sipRound(v0, v1, v2, v3);
    v0 ^= lastBlock;
    v2 ^= 0xff;
    for (int round = 0; round < 4; ++round)
        sipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace

RateLimiter::RateLimiter(int perMinute, std::size_t slots, Key key)
    // Rounded up, so that the budget errs on the strict side.
    : m_interval((Clock::duration(1min) + Clock::duration(perMinute - 1)) / perMinute)
    , m_burst(m_interval * (perMinute - 1))
    , m_key(key)
    , m_slots(std::bit_ceil(std::max<std::size_t>(slots, 1)))
{
}

RateLimiter::Key RateLimiter::randomKey()
{
    return {QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
}

RateLimiter::Verdict RateLimiter::check(std::uint32_t source, Clock::time_point now)
{
    Slot &slot = m_slots[slotOf(source)];
    if (slot.lastSource != source) {
        if (slot.fullAt > now)
            m_shared.fetch_add(1, std::memory_order_relaxed);
        slot.lastSource = source;
    }
    // The budget left is what the time from now to fullAt has not used up.
    if (slot.fullAt > now + m_burst) {
        if (now < slot.quietUntil)
            return Verdict::Refused;
        slot.quietUntil = now + 1min;
        return Verdict::RefusedFirst;
    }
    slot.fullAt = std::max(slot.fullAt, now) + m_interval;
    return Verdict::Allowed;
}

std::size_t RateLimiter::slotOf(std::uint32_t source) const
{
    return std::size_t(sipHash(m_key, source)) & (m_slots.size() - 1);
}

#include "EntrySet.h"

#include "BitMix.h"

#include <random>

namespace kestrano {

namespace {

// The table grows past this share of slots in use: probes stay short.
constexpr std::size_t LoadNumerator = 3;
constexpr std::size_t LoadDenominator = 4;
constexpr std::size_t FirstCapacity = 1024;

// The entry's 48 bits, plus one, so that no key is 0 (the empty slot's mark).
std::uint64_t keyOf(const ServerEntry &entry)
{
    const std::uint64_t address = std::uint64_t(entry.address[0]) << 24 | std::uint64_t(entry.address[1]) << 16
        | std::uint64_t(entry.address[2]) << 8 | entry.address[3];
    return (address << 16 | entry.port) + 1;
}

} // namespace

EntrySet::EntrySet()
{
    std::random_device random;
    m_seed = std::uint64_t(random()) << 32 | random();
}

bool EntrySet::insert(const ServerEntry &entry)
{
    if ((m_size + 1) * LoadDenominator > m_slots.size() * LoadNumerator)
        grow();
    const std::uint64_t key = keyOf(entry);
    const std::size_t slot = slotOf(key);
    if (m_slots[slot] == key)
        return false;
    m_slots[slot] = key;
    ++m_size;
    return true;
}

bool EntrySet::contains(const ServerEntry &entry) const
{
    if (m_slots.empty())
        return false;
    const std::uint64_t key = keyOf(entry);
    return m_slots[slotOf(key)] == key;
}

// The slot that holds key, or the empty one where it would go.
std::size_t EntrySet::slotOf(std::uint64_t key) const
{
    const std::size_t mask = m_slots.size() - 1;
    // Mixed as it is, a key's slot would be the same in every run, and a
    // sender could pick a list of entries that all probe one run of slots.
    std::size_t slot = std::size_t(mixedBits(key ^ m_seed)) & mask;
    while (m_slots[slot] != 0 && m_slots[slot] != key)
        slot = (slot + 1) & mask;
    return slot;
}

void EntrySet::grow()
{
    std::vector<std::uint64_t> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? FirstCapacity : old.size() * 2, 0);
    for (const std::uint64_t key : old) {
        if (key != 0)
            m_slots[slotOf(key)] = key;
    }
}

} // namespace kestrano

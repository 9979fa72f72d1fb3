#include "MapNames.h"

#include "AsciiCase.h"
#include "BitMix.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>
#include <random>

namespace kestrano {

namespace {

// The table grows past half its slots in use: probes stay short.
constexpr std::size_t FirstCapacity = 64;

} // namespace

MapNames::MapNames()
{
    std::random_device random;
    m_seed = std::uint64_t(random()) << 32 | random();
}

std::uint32_t MapNames::add(std::string_view name)
{
    if ((size() + 1) * 2 > m_slots.size())
        grow();
    const std::size_t slot = slotOf(name, hashOf(name));
    if (m_slots[slot] != 0)
        return m_slots[slot] - 1;
    if (size() >= UINT32_MAX - 1)
        throw std::bad_alloc(); // more maps than a number holds: far beyond any memory
    std::transform(name.begin(), name.end(), std::back_inserter(m_text), asciiLower);
    m_ends.push_back(m_text.size());
    m_slots[slot] = std::uint32_t(size());
    return m_slots[slot] - 1;
}

std::optional<std::uint32_t> MapNames::find(std::string_view name) const
{
    if (m_slots.empty())
        return std::nullopt;
    const std::uint32_t found = m_slots[slotOf(name, hashOf(name))];
    return found == 0 ? std::nullopt : std::optional<std::uint32_t>(found - 1);
}

void MapNames::shrinkToFit()
{
    m_text.shrink_to_fit();
    m_ends.shrink_to_fit();
}

// The name's bytes, lowercased, eight at a time, each word folded into the
// seeded hash with a full mix.
std::uint64_t MapNames::hashOf(std::string_view name) const
{
    std::uint64_t hash = m_seed ^ name.size();
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        word = word << 8 | std::uint8_t(asciiLower(name[i]));
        if (i % 8 == 7 || i + 1 == name.size()) {
            hash = mixedBits(hash ^ word);
            word = 0;
        }
    }
    return hash;
}

std::string_view MapNames::nameAt(std::uint32_t number) const
{
    const std::size_t begin = number == 0 ? 0 : m_ends[number - 1];
    return std::string_view(m_text).substr(begin, m_ends[number] - begin);
}

std::size_t MapNames::slotOf(std::string_view name, std::uint64_t hash) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = std::size_t(hash) & mask;
    // Names are held lowercased, so that one found is equal to the lowered name.
    while (m_slots[slot] != 0 && !asciiEqualIgnoringCase(name, nameAt(m_slots[slot] - 1)))
        slot = (slot + 1) & mask;
    return slot;
}

void MapNames::grow()
{
    std::vector<std::uint32_t> slots(m_slots.empty() ? FirstCapacity : m_slots.size() * 2, 0);
    m_slots.swap(slots);
    for (std::uint32_t number = 0; number < size(); ++number) {
        std::size_t slot = std::size_t(hashOf(nameAt(number))) & (m_slots.size() - 1);
        while (m_slots[slot] != 0)
            slot = (slot + 1) & (m_slots.size() - 1);
        m_slots[slot] = number + 1;
    }
}

} // namespace kestrano

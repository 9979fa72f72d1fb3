#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

// The maps of a list, each name once whatever its ASCII letter case,
// numbered from 0 in the order they were first added: an index keeps a
// number a server, and finds a request's map by its name. Names are held
// one after another in one text, with a flat table of numbers (open
// addressing, linear probing) to find them. Adding or finding a name costs
// O(1) on average, whatever names a list holds: where one lands depends on
// a random seed each set draws.
class MapNames
{
public:
    MapNames();

    // The number of the name, new if it was not there.
    std::uint32_t add(std::string_view name);
    // The number of the name, in any ASCII letter case, if it is there.
    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view name) const;
    [[nodiscard]] std::size_t size() const { return m_ends.size(); }
    // Gives back the room kept for names still to come.
    void shrinkToFit();

private:
    [[nodiscard]] std::uint64_t hashOf(std::string_view name) const;
    [[nodiscard]] std::string_view nameAt(std::uint32_t number) const;
    // The slot that holds the name, or the empty one where it would go.
    [[nodiscard]] std::size_t slotOf(std::string_view name, std::uint64_t hash) const;
    void grow();

    std::uint64_t m_seed;
    std::string m_text;                 // every name, lowercased, one after another
    std::vector<std::size_t> m_ends;    // where each name ends in m_text
    std::vector<std::uint32_t> m_slots; // a name's number + 1; 0: an empty slot
};

} // namespace kestrano

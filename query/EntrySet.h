#pragma once

#include "ServerEntry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrano {

// The entries seen so far, for telling a new one from a repeat: each held
// as one 64-bit key in a flat table (open addressing, linear probing), so
// that a list of millions costs some 16 to 32 bytes an entry, not a tree
// node's 48 and more. An insert or a look-up costs O(1), amortised, whatever
// entries the sender picks: where an entry lands depends on a random seed
// each set draws for itself, so that no one can choose entries that pile
// into one run of slots.
class EntrySet
{
public:
    EntrySet();

    // Adds entry; whether it was not there before.
    bool insert(const ServerEntry &entry);
    [[nodiscard]] bool contains(const ServerEntry &entry) const;
    [[nodiscard]] std::size_t size() const { return m_size; }

private:
    [[nodiscard]] std::size_t slotOf(std::uint64_t key) const;
    void grow();

    std::uint64_t m_seed;
    std::vector<std::uint64_t> m_slots; // 0: empty; a key is never 0
    std::size_t m_size = 0;
};

} // namespace kestrano

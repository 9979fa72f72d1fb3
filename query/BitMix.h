#pragma once

#include <cstdint>

namespace kestrano {

// A mix of all a key's bits into the low ones, as a hash table's index
// wants. It is a bijection in which any input bit flips each output bit
// about half the time, so with a seed unknown to the sender folded in
// first, no choice of keys tells where they land.
[[nodiscard]] constexpr std::uint64_t mixedBits(std::uint64_t key)
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    key *= 0xc4ceb9fe1a85ec53ULL;
    return key ^ (key >> 33);
}

} // namespace kestrano

#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrano {

// SipHash-2-4 of bytes under a 128-bit key (its first eight bytes, read
// little-endian, in key[0]): a keyed hash whose outputs tell whoever does
// not know the key nothing of the outputs for other inputs.
[[nodiscard]] std::uint64_t sipHash(const std::array<std::uint64_t, 2> &key, std::string_view bytes);

} // namespace kestrano

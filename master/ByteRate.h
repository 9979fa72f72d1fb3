#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrano {

// The largest byte rate parseByteRate() takes: a thousand gigabytes a second.
inline constexpr std::uint64_t MaxByteRate = 1'000'000'000'000;

// Bytes a second as an operator writes them: a whole number from 1 to
// MaxByteRate, with k, M or G for thousands, millions or billions (powers of
// 1,000, as a network's speed is given): "10M" is 10,000,000. Nothing if the
// text is no such thing.
[[nodiscard]] std::optional<std::uint64_t> parseByteRate(std::string_view text);

} // namespace kestrano

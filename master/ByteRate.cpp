/*
 * Reads a rate by taking off one unit letter, gathering decimal digits, then scaling.
 */
#include "ByteRate.h"

namespace kestrano {

std::optional<std::uint64_t> parseByteRate(std::string_view text)
{
    std::uint64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k': unit = 1'000; break;
        case 'M': unit = 1'000'000; break;
        case 'G': unit = 1'000'000'000; break;
        default: break;
        }
        if (unit > 1)
            text.remove_suffix(1);
    }
    // A lone "k" is empty by now and is refused here.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        // Checked before each digit, so that no number of digits overflows.
        if (c < '0' || c > '9' || value > MaxByteRate)
            return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    // Dividing the limit keeps the product from overflowing: "2000G" compares 2000 with 1000 and
    // is refused unmultiplied.
    if (value == 0 || value > MaxByteRate / unit)
        return std::nullopt;
    return value * unit;
}

} // namespace kestrano

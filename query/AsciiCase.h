#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace kestrano {

// Protocol text (maps, region names) is ASCII: its letters are folded
// without the locale, so that a Turkish or any other locale cannot make
// "ISLAND" and "island" differ. Bytes outside A-Z are left as they are.

[[nodiscard]] constexpr char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

[[nodiscard]] inline std::string asciiLowered(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    return lower;
}

[[nodiscard]] constexpr bool asciiEqualIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

} // namespace kestrano

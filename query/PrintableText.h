#pragma once

#include <string>
#include <string_view>

namespace kestrano {

// A stranger's bytes as a log line or a message may hold them: printable
// ASCII as it is, every other byte as \xNN, so that no line break, NUL or
// terminal escape reaches a terminal or a log as such.
[[nodiscard]] inline std::string printableText(std::string_view text)
{
    constexpr char Digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += c;
        } else {
            shown += "\\x";
            shown += Digits[byte >> 4];
            shown += Digits[byte & 0xF];
        }
    }
    return shown;
}

} // namespace kestrano

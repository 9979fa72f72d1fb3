#include "MasterAddress.h"

namespace kestrano {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the hexadecimal prefix at the start of text, 0 when there is none.
std::size_t hexPrefixLength(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return 2;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return 1;
    return 0;
}

// The magnitude of a run of digits in the given base, or nullopt when the run
// is empty, holds another character or exceeds limit.
std::optional<std::uint32_t> magnitude(std::string_view digits, int base, std::uint64_t limit)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = hexValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::string withDefaultPort(std::string_view addressText)
{
    std::string text(addressText);
    if (!text.empty() && text.find(':') == std::string::npos) {
        text += ':';
        text += std::to_string(DefaultMasterPort);
    }
    return text;
}

std::optional<std::int32_t> portTextToInt(std::string_view text)
{
    while (text.starts_with(' '))
        text.remove_prefix(1);
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::size_t prefix = hexPrefixLength(text);
    std::optional<std::uint32_t> value;
    if (prefix > 0)
        value = magnitude(text.substr(prefix), 16, 0xFFFFFFFFu);
    else
        value = magnitude(text, 10, negative ? 0x80000000u : 0x7FFFFFFFu);
    if (!value)
        return std::nullopt;
    // Negate in 32-bit arithmetic so that a hexadecimal pattern wraps as it should.
    const std::uint32_t bits = negative ? 0u - *value : *value;
    return static_cast<std::int32_t>(bits);
}

std::optional<MasterAddress> splitMasterAddress(std::string_view addressText)
{
    const std::size_t colon = addressText.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::optional<std::int32_t> port = portTextToInt(addressText.substr(colon + 1));
    if (!port || *port < 0 || *port > 65535)
        return std::nullopt;
    return MasterAddress{std::string(addressText.substr(0, colon)),
                         static_cast<std::uint16_t>(*port)};
}

} // namespace kestrano

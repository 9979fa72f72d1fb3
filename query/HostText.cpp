#include "HostText.h"

#include "AsciiCase.h"

#include <array>
#include <optional>

namespace kestrano {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'f');
}

// Whether one dot-separated part is a number as C's address parsers take
// it: decimal or octal digits, or hexadecimal digits after "0x".
bool isNumberPart(std::string_view part)
{
    const bool hex = part.size() > 2 && part[0] == '0' && asciiLower(part[1]) == 'x';
    if (hex)
        part.remove_prefix(2);
    if (part.empty())
        return false;
    for (const char c : part) {
        if (!(hex ? isHexDigit(c) : isDigit(c)))
            return false;
    }
    return true;
}

// Whether the text reads as a number of some kind: only digits and dots,
// or one to four parts that C's parsers would take as numbers.
bool looksNumeric(std::string_view host)
{
    if (!host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos)
        return true;
    std::size_t parts = 0;
    for (std::size_t start = 0;; ++parts) {
        const std::size_t dot = host.find('.', start);
        if (!isNumberPart(host.substr(start, dot - start)))
            return false;
        if (dot == std::string_view::npos)
            return parts < 4;
        start = dot + 1;
    }
}

// The four decimal parts of a.b.c.d, each 0-255 read as decimal, with
// whether any has a leading zero; nullopt when the text is not four such parts.
struct Quad
{
    std::uint32_t address = 0;
    bool leadingZero = false;
};

std::optional<Quad> readQuad(std::string_view host)
{
    Quad quad;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = host.find('.');
        if ((part < 3) == (dot == std::string_view::npos))
            return std::nullopt;
        const std::string_view digits = host.substr(0, dot);
        if (digits.empty() || digits.size() > 3)
            return std::nullopt;
        unsigned value = 0;
        for (const char c : digits) {
            if (!isDigit(c))
                return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value > 255)
            return std::nullopt;
        quad.leadingZero = quad.leadingZero || (digits.size() > 1 && digits[0] == '0');
        quad.address = quad.address << 8 | value;
        host.remove_prefix(part < 3 ? dot + 1 : host.size());
    }
    return quad;
}

} // namespace

HostText readHostText(std::string_view host)
{
    if (asciiEqualIgnoringCase(host, "localhost"))
        return {HostText::Kind::Address, 0x7F000001u};
    if (!looksNumeric(host))
        return {};
    const std::optional<Quad> quad = readQuad(host);
    if (!quad)
        return {HostText::Kind::Refused};
    if (quad->leadingZero)
        return {HostText::Kind::Refused, 0, dottedQuad(quad->address)};
    return {HostText::Kind::Address, quad->address};
}

std::string dottedQuad(std::uint32_t address)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string(address >> shift & 0xFF);
        if (shift > 0)
            text += '.';
    }
    return text;
}

} // namespace kestrano

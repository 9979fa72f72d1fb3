#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrano {

// What a host text names, read by the one rule every program uses: a
// dotted quad is four decimal numbers from 0 to 255 without leading zeros,
// "localhost" in any ASCII letter case is 127.0.0.1, and any other text
// made of numbers and dots is refused. The system's own parsers read such
// texts as addresses no one meant: "27010" as 0.0.105.130, "10.1" as
// 10.0.0.1, "0x7f000001" in hexadecimal and "127.0.0.010" in octal, as
// 127.0.0.8. Everything else is a host name, to be looked up.
struct HostText
{
    enum class Kind : std::uint8_t {
        Name,      // look it up
        Address,   // address holds it
        Refused,   // a number written otherwise than as a dotted quad
    };

    Kind kind = Kind::Name;
    std::uint32_t address = 0; // Address: the IPv4 address, in host order
    // Refused: the dotted quad meant when the text is one with leading
    // zeros read as decimal ("127.0.0.10" for "127.0.0.010"); else empty.
    std::string meant{};

    bool operator==(const HostText &) const = default;
};

// Reads a host text by the rule above. Never looks anything up, never
// throws, and reads nothing but the text.
[[nodiscard]] HostText readHostText(std::string_view host);

// An IPv4 address in host order as a dotted quad.
[[nodiscard]] std::string dottedQuad(std::uint32_t address);

} // namespace kestrano

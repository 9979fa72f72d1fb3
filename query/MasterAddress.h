#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano {

inline constexpr std::uint16_t DefaultMasterPort = 27010;

// Where a request goes: a host text (a name or a dotted quad) and a port.
struct MasterAddress
{
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const MasterAddress &) const = default;
};

// The address text as it should stand in the address field: a text without
// any colon gets ":27010" appended; an empty text, or one that already has a
// colon, comes back unchanged.
[[nodiscard]] std::string withDefaultPort(std::string_view addressText);

// Converts a port text to a 32-bit integer. Accepted: leading spaces, at most
// one '+' or '-', then decimal digits within the signed 32-bit range, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X" taken as a 32-bit
// pattern; nothing may follow the digits. Anything else gives nullopt.
[[nodiscard]] std::optional<std::int32_t> portTextToInt(std::string_view text);

// Splits an address text at its first colon into host and port. Gives
// nullopt when there is no colon, the host is empty, or the port text does
// not convert to a value from 0 to 65535.
[[nodiscard]] std::optional<MasterAddress> splitMasterAddress(std::string_view addressText);

} // namespace kestrano

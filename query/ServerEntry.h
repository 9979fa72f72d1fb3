#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kestrano {

// One game server as a reply lists it: an IPv4 address and a port.
struct ServerEntry
{
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;

    // The all-zero entry, with which a master marks the end of its list.
    [[nodiscard]] bool isZero() const { return *this == ServerEntry{}; }

    auto operator<=>(const ServerEntry &) const = default;
};

// An entry on the wire: four address octets, first octet first, then the
// port, most significant byte first.
inline constexpr std::size_t EntrySize = 6;

// Longest entry text, "255.255.255.255:65535".
inline constexpr std::size_t MaxEntryTextSize = 21;

// Appends the entry as "a.b.c.d:port" (decimal, no leading zeros). Allocates
// nothing when out has room for MaxEntryTextSize more bytes.
void appendEntryText(std::string &out, const ServerEntry &entry);

[[nodiscard]] std::string entryText(const ServerEntry &entry);

// Parses "a.b.c.d:port": four decimal octets of one to three digits each,
// 0 to 255, a colon and a decimal port of one to five digits, 0 to 65535,
// with nothing before or after. Anything else gives nullopt.
[[nodiscard]] std::optional<ServerEntry> parseEntryText(std::string_view text);

// Reads the entry in the first EntrySize bytes; bytes must hold that many.
[[nodiscard]] ServerEntry readEntry(const char *bytes);

// Writes the entry's EntrySize wire bytes at out and returns their end.
inline char *writeEntryBytes(char *out, const ServerEntry &entry)
{
    std::memcpy(out, entry.address.data(), entry.address.size());
    out[4] = static_cast<char>(entry.port >> 8);
    out[5] = static_cast<char>(entry.port & 0xFF);
    return out + EntrySize;
}

// Appends the entry's EntrySize wire bytes.
void appendEntryBytes(std::string &out, const ServerEntry &entry);

} // namespace kestrano

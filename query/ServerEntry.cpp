/*
 * Converts a server entry between the struct, its "a.b.c.d:port" text and its six wire bytes.
 * Parsing eats the text from the front: each helper removes what it accepted and leaves the view
 * alone when it refuses, and whatever remains after the port makes the whole text invalid.
 */
#include "ServerEntry.h"

#include <charconv>

namespace kestrano {

namespace {

// Writes value in decimal and returns the position after its last digit.
char *writeDecimal(char *out, unsigned value)
{
    // Five characters hold 65535, the largest value passed in, so to_chars has no reason to fail.
    return std::to_chars(out, out + 5, value).ptr;
}

// Reads one to maxDigits decimal digits worth at most limit from the front
// of text and removes them; nullopt when there are none or too many.
std::optional<unsigned> takeNumber(std::string_view &text, std::size_t maxDigits, unsigned limit)
{
    std::size_t length = 0;
    unsigned value = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        // The digit is counted before it is added, so a long run of digits is refused before value
        // can overflow. Leading zeros count too: "0004" fails with maxDigits 3 although it is
        // worth 4.
        if (++length > maxDigits)
            return std::nullopt;
        value = value * 10 + unsigned(text[length - 1] - '0');
    }
    if (length == 0 || value > limit)
        return std::nullopt;
    text.remove_prefix(length);
    return value;
}

bool takeChar(std::string_view &text, char wanted)
{
    if (!text.starts_with(wanted))
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

void appendEntryText(std::string &out, const ServerEntry &entry)
{
    // Four octets of three digits, each with its separator, take at most 16 characters, so the
    // five set aside for the port end exactly at 21.
    char buffer[MaxEntryTextSize];
    char *end = buffer;
    for (std::size_t i = 0; i < entry.address.size(); ++i) {
        end = writeDecimal(end, entry.address[i]);
        *end++ = i + 1 < entry.address.size() ? '.' : ':';
    }
    end = writeDecimal(end, entry.port);
    out.append(buffer, end);
}

std::string entryText(const ServerEntry &entry)
{
    std::string text;
    appendEntryText(text, entry);
    return text;
}

std::optional<ServerEntry> parseEntryText(std::string_view text)
{
    ServerEntry entry;
    for (std::size_t i = 0; i < entry.address.size(); ++i) {
        if (i > 0 && !takeChar(text, '.'))
            return std::nullopt;
        const std::optional<unsigned> octet = takeNumber(text, 3, 255);
        if (!octet)
            return std::nullopt;
        entry.address[i] = static_cast<std::uint8_t>(*octet);
    }
    if (!takeChar(text, ':'))
        return std::nullopt;
    const std::optional<unsigned> port = takeNumber(text, 5, 65535);
    if (!port || !text.empty())
        return std::nullopt;
    entry.port = static_cast<std::uint16_t>(*port);
    return entry;
}

ServerEntry readEntry(const char *bytes)
{
    // char may be signed: without the cast 0x87 could become -121 instead of 135 and spoil the
    // port.
    const auto byte = [bytes](int i) { return static_cast<std::uint8_t>(bytes[i]); };
    return ServerEntry{{byte(0), byte(1), byte(2), byte(3)},
                       static_cast<std::uint16_t>(byte(4) << 8 | byte(5))};
}

void appendEntryBytes(std::string &out, const ServerEntry &entry)
{
    char bytes[EntrySize];
    writeEntryBytes(bytes, entry);
    out.append(bytes, EntrySize);
}

} // namespace kestrano

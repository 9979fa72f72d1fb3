/*
 * Builds the datagram that asks a master for servers. regionCode gives the region byte and
 * filterText the filter fragments; buildRequest then joins both with the seed address text.
 * Nothing is kept between calls, but LetterCase::Locale makes the region lookup depend on the
 * current C locale.
 */
#include "Request.h"

#include "AsciiCase.h"

#include <cctype>

namespace kestrano {

namespace {

std::string lowered(std::string_view text, LetterCase folding)
{
    if (folding == LetterCase::Ascii)
        return asciiLowered(text);
    std::string result(text);
    // tolower is undefined for negative values other than EOF, so bytes above 0x7F pass through
    // unsigned char first.
    for (char &c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

void appendFragment(std::string &out, std::string_view key, std::string_view value)
{
    out += '\\';
    out += key;
    out += '\\';
    out += value;
}

} // namespace

std::uint8_t regionCode(std::string_view regionText, LetterCase folding)
{
    const std::string wanted = lowered(regionText, folding);
    // Counts along with RegionNames: "Europe" is the fourth name and gives 3.
    std::uint8_t code = 0;
    for (std::string_view name : RegionNames) {
        if (lowered(name, folding) == wanted)
            return code;
        ++code;
    }
    return AllRegions;
}

std::string filterText(const QueryFilters &filters)
{
    std::string text;
    if (filters.secure)
        appendFragment(text, "secure", "1");
    if (!filters.map.empty())
        appendFragment(text, "map", filters.map);
    if (filters.linuxOnly)
        appendFragment(text, "linux", "1");
    // The key reads opposite to its effect: "\empty\1" asks for servers that have players, and
    // "\full\1" for those with room.
    if (filters.notEmpty)
        appendFragment(text, "empty", "1");
    if (filters.notFull)
        appendFragment(text, "full", "1");
    if (filters.noPlayers)
        appendFragment(text, "noplayers", "1");
    if (filters.whitelisted)
        appendFragment(text, "white", "1");
    return text;
}

std::string buildRequest(std::uint8_t region, std::string_view filter, std::string_view seed)
{
    std::string request;
    // The 4 is for the '1', the region byte and the two zero bytes.
    request.reserve(4 + seed.size() + filter.size());
    request += '1';
    request += static_cast<char>(region);
    request += seed;
    request += '\0';
    request += filter;
    request += '\0';
    return request;
}

} // namespace kestrano

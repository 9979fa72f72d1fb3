#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrano {

// The region code that stands for every region.
inline constexpr std::uint8_t AllRegions = 255;

// Masters and clients read datagrams of at most this many bytes; a longer
// request or reply is dropped whole.
inline constexpr std::size_t MaxDatagramSize = 16384;

// The seed address text of a first request: the list from its start.
inline constexpr std::string_view FirstSeed = "0.0.0.0:0";

// The query's filter flags and map text, as the user picked them.
struct QueryFilters
{
    bool secure = false;      // "\secure\1"
    std::string map{};        // "\map\<text>" when not empty
    bool linuxOnly = false;   // "\linux\1"
    bool notEmpty = false;    // "\empty\1"
    bool notFull = false;     // "\full\1"
    bool noPlayers = false;   // "\noplayers\1"
    bool whitelisted = false; // "\white\1"

    bool operator==(const QueryFilters &) const = default;
};

// The region names in list order; a name's position is its region code.
inline constexpr std::string_view RegionNames[] = {
    "USA East", "USA West", "South America", "Europe",
    "Asia", "Australia", "Middle East", "Africa",
};

// How letters are folded when a region text is compared with the names.
enum class LetterCase {
    Locale, // byte by byte with the current C locale, as the window does
    Ascii,  // A-Z only, whatever the locale, as the command-line tools do
};

// Region code of a region text: lowercased and compared exactly with the
// lowercased names (blanks count). Any other text, "All world" included,
// gives AllRegions.
[[nodiscard]] std::uint8_t regionCode(std::string_view regionText, LetterCase folding = LetterCase::Locale);

// The filter text: one "\key\value" fragment per set filter, always in the
// order secure, map, linux, empty, full, noplayers, white. The map text is
// copied byte for byte.
[[nodiscard]] std::string filterText(const QueryFilters &filters);

// The request datagram: '1', the region code, the seed address text, 0x00,
// the filter text, 0x00. Zero bytes in the filter text are kept as they are.
[[nodiscard]] std::string buildRequest(std::uint8_t region, std::string_view filter,
                                       std::string_view seed = FirstSeed);

} // namespace kestrano

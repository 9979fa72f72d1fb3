#pragma once

#include "Request.h"
#include "ServerEntry.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrano {

// A request as a master reads it.
struct MasterRequest
{
    std::uint8_t region = AllRegions;
    ServerEntry seed;      // the list continues after this entry; all zero: from the start
    QueryFilters filters;  // the known filter keys; unknown keys are left out

    bool operator==(const MasterRequest &) const = default;
};

// Parses a request datagram: '1', the region byte, a seed "a.b.c.d:port"
// ending in 0x00, then "\key\value" filter fragments ending in the
// datagram's last byte, 0x00. A flag filter is set by the value "1".
// Anything else (too short, another first byte, a missing terminator, a
// seed that is no address, filter text that does not open with a
// backslash) gives nullopt. Never throws and reads nothing past the view.
[[nodiscard]] std::optional<MasterRequest> parseMasterRequest(std::string_view datagram);

// Every request opens with this byte.
inline constexpr char RequestOpening = '1';

// The shortest datagram that can be a request: '1', the region, a seed's
// 0x00 and the filter's 0x00.
inline constexpr std::size_t ShortestMasterRequest = 4;

// A quick look, cheaper than parsing: whether the datagram is long enough
// for a request, opens with '1' and ends in 0x00. What fails it is no request.
[[nodiscard]] inline bool looksLikeMasterRequest(std::string_view datagram)
{
    return datagram.size() >= ShortestMasterRequest && datagram.front() == RequestOpening
        && datagram.back() == '\0';
}

} // namespace kestrano

#pragma once

#include "MasterRequest.h"
#include "Reply.h"
#include "ServerEntry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrano {

// One game server as a master's list describes it.
struct ServerRecord
{
    ServerEntry entry;
    std::uint8_t region = AllRegions; // no region: listed for all-region requests only
    bool secure = false;
    bool linuxOnly = false;
    bool whitelisted = false;
    int players = 0;
    int maxPlayers = 0; // 0: no limit known, never full
    std::string map{};

    bool operator==(const ServerRecord &) const = default;
};

struct ServerListError
{
    std::size_t line = 0; // counted from 1
    std::string message;

    bool operator==(const ServerListError &) const = default;
};

struct ServerList
{
    std::vector<ServerRecord> servers;
    std::optional<ServerListError> error; // the first malformed line, if any
};

// The longest line a server list may hold, its line break not counted.
inline constexpr std::size_t MaxListLineSize = 4096;

// Parses a server list: one server a line, "a.b.c.d:port" followed by
// blank-separated key=value fields among region (0-7), secure, linux,
// whitelisted (0 or 1), players, max (0-65535) and map. '#' starts a
// comment; blank lines are skipped; a UTF-8 byte order mark at the start is
// skipped. Stops at the first malformed line: a line longer than
// MaxListLineSize, or the all-zero end marker given as a server, is one.
[[nodiscard]] ServerList parseServerList(std::string_view text);

// Parses more lines of a list, the first of them numbered firstLine, as
// parseServerList() does but for the byte order mark, and appends their
// servers; the first malformed line, if any.
[[nodiscard]] std::optional<ServerListError> appendServerLines(std::string_view text, std::size_t firstLine,
                                                               std::vector<ServerRecord> &servers);

// Whether the server answers a request for that region and those filters.
[[nodiscard]] bool matches(const ServerRecord &server, const MasterRequest &request);
// As matches(), but for the map filter, which an index looks up on its own.
[[nodiscard]] bool matchesAllButMap(const ServerRecord &server, const MasterRequest &request);

// The most entries a page may hold and still fit MaxDatagramSize with its
// header and the end marker.
inline constexpr std::size_t MaxPageSize = (MaxDatagramSize - ReplyHeader.size() - EntrySize) / EntrySize;

} // namespace kestrano

#pragma once

#include "FilterClass.h"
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
    std::vector<ServerListError> errors; // the first MaxKeptListErrors malformed lines
    std::size_t errorCount = 0;          // every malformed line

    // Counts a malformed line, and keeps its message if it is among the first.
    void addError(std::size_t line, std::string_view message);
};

// The longest line a server list may hold, its line break not counted.
inline constexpr std::size_t MaxListLineSize = 4096;

// So many malformed lines are kept with their messages; the rest are
// counted, so that a list of nothing but bad lines cannot fill memory.
inline constexpr std::size_t MaxKeptListErrors = 20;

// Parses a server list: one server a line, "a.b.c.d:port" followed by
// blank-separated key=value fields among region (a region name in any
// letter case, or 0-7), secure, linux, whitelisted (0 or 1), players, max
// (0-65535) and map. A value that holds blanks is written in quotes:
// region="Middle East". '#' starts a comment; blank lines are skipped; a
// UTF-8 byte order mark at the start is skipped. Every malformed line is
// counted, with every fault it has, and the lines after it are read on: a
// line longer than MaxListLineSize, the all-zero end marker given as a
// server and more players than max are faults too.
[[nodiscard]] ServerList parseServerList(std::string_view text);

// Parses more lines of a list, the first of them numbered firstLine, as
// parseServerList() does, and appends their servers and errors to the list.
void appendServerLines(std::string_view text, std::size_t firstLine, ServerList &list);

// The lines of a list, parsed one at a time as parseServerList() parses
// them, without allocating per line: what reads a list of millions holds
// one server and one message at a time.
class ServerLineReader
{
public:
    // Lines of text, the first of them numbered firstLine; the byte order
    // mark is skipped at the start of line 1 only.
    explicit ServerLineReader(std::string_view text, std::size_t firstLine = 1);

    // Reads on to the next line that names a server or is malformed, past
    // blank lines and comments; false at the end of the text.
    bool next();
    // The number of the line read, counted from 1.
    [[nodiscard]] std::size_t line() const { return m_line; }
    // Every fault of the line, joined by "; "; empty when it is good.
    [[nodiscard]] const std::string &faults() const { return m_faults; }
    // The server of a good line.
    [[nodiscard]] const ServerRecord &server() const { return m_server; }

private:
    std::string_view m_text;
    std::size_t m_line;
    ServerRecord m_server;
    std::string m_faults;
};

// Whether the server answers a request for that region and those filters.
[[nodiscard]] bool matches(const ServerRecord &server, const MasterRequest &request);

// The server's filter class (see FilterClass.h).
[[nodiscard]] FilterClass filterClassOf(const ServerRecord &server);

// The most entries a page may hold and still fit MaxDatagramSize with its
// header and the end marker.
inline constexpr std::size_t MaxPageSize = (MaxDatagramSize - ReplyHeader.size() - EntrySize) / EntrySize;

} // namespace kestrano

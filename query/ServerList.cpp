#include "ServerList.h"

#include "AsciiCase.h"
#include "PrintableText.h"

#include <algorithm>
#include <charconv>

namespace kestrano {

namespace {

// A piece of the line in a message, escaped: a list may come from elsewhere,
// and the message reaches a terminal or a log. Built piece by piece: GCC 12
// sees a false overlap in "..." + std::string.
std::string quoted(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    result += printableText(text);
    result += '"';
    return result;
}

std::string_view trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view nextWord(std::string_view &text)
{
    text = trimmed(text);
    const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

std::optional<int> number(std::string_view text, int highest)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > highest)
        return std::nullopt;
    return value;
}

// Applies one key=value field; returns an error message or an empty text.
std::string applyField(ServerRecord &server, std::string_view field)
{
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos)
        return "expected key=value, found " + quoted(field);
    const std::string_view key = field.substr(0, equals);
    const std::string_view value = field.substr(equals + 1);
    const auto set = [&](auto &target, int highest) -> std::string {
        const std::optional<int> parsed = number(value, highest);
        if (!parsed)
            return std::string(key) + " must be a number from 0 to " + std::to_string(highest);
        target = static_cast<std::remove_reference_t<decltype(target)>>(*parsed);
        return {};
    };
    if (key == "region")
        return set(server.region, 7);
    if (key == "secure")
        return set(server.secure, 1);
    if (key == "linux")
        return set(server.linuxOnly, 1);
    if (key == "whitelisted")
        return set(server.whitelisted, 1);
    if (key == "players")
        return set(server.players, 65535);
    if (key == "max")
        return set(server.maxPlayers, 65535);
    if (key == "map") {
        server.map = value;
        return {};
    }
    return "unknown field " + quoted(key);
}

std::optional<ServerListError> parseLine(std::string_view line, std::size_t number,
                                         std::vector<ServerRecord> &servers)
{
    line = trimmed(line.substr(0, std::min(line.find('#'), line.size())));
    if (line.empty())
        return std::nullopt;
    ServerRecord server;
    const std::string_view address = nextWord(line);
    const std::optional<ServerEntry> entry = parseEntryText(address);
    if (!entry)
        return ServerListError{number, quoted(address) + " is not an a.b.c.d:port address"};
    if (entry->isZero())
        return ServerListError{number, "0.0.0.0:0 marks the end of a list; it is no server"};
    server.entry = *entry;
    for (std::string_view field = nextWord(line); !field.empty(); field = nextWord(line)) {
        if (std::string message = applyField(server, field); !message.empty())
            return ServerListError{number, std::move(message)};
    }
    servers.push_back(std::move(server));
    return std::nullopt;
}

} // namespace

ServerList parseServerList(std::string_view text)
{
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(ByteOrderMark))
        text.remove_prefix(ByteOrderMark.size());
    ServerList list;
    list.error = appendServerLines(text, 1, list.servers);
    return list;
}

std::optional<ServerListError> appendServerLines(std::string_view text, std::size_t firstLine,
                                                 std::vector<ServerRecord> &servers)
{
    for (std::size_t number = firstLine; !text.empty(); ++number) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        // A line ending in CR LF is as long as the same line ending in LF.
        const std::size_t length = end > 0 && text[end - 1] == '\r' ? end - 1 : end;
        if (length > MaxListLineSize)
            return ServerListError{number, "the line is longer than " + std::to_string(MaxListLineSize) + " bytes"};
        if (auto error = parseLine(text.substr(0, end), number, servers))
            return error;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return std::nullopt;
}

bool matches(const ServerRecord &server, const MasterRequest &request)
{
    const std::string &map = request.filters.map;
    return (map.empty() || asciiEqualIgnoringCase(map, server.map)) && matchesAllButMap(server, request);
}

bool matchesAllButMap(const ServerRecord &server, const MasterRequest &request)
{
    const QueryFilters &f = request.filters;
    return (request.region == AllRegions || request.region == server.region)
        && (!f.secure || server.secure)
        && (!f.linuxOnly || server.linuxOnly)
        && (!f.notEmpty || server.players > 0)
        && (!f.notFull || server.maxPlayers == 0 || server.players < server.maxPlayers)
        && (!f.noPlayers || server.players == 0)
        && (!f.whitelisted || server.whitelisted);
}

} // namespace kestrano

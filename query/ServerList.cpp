#include "ServerList.h"

#include "AsciiCase.h"
#include "PrintableText.h"
#include "Request.h"

#include <algorithm>
#include <charconv>
#include <iterator>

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

// The next blank-separated word; a value that opens with a quote
// (key="...") runs to its closing quote, blanks and all.
std::string_view nextWord(std::string_view &text)
{
    text = trimmed(text);
    std::size_t end = text.find_first_of(" \t");
    const std::size_t equals = text.substr(0, end).find('=');
    if (equals != std::string_view::npos && text.substr(equals + 1).starts_with('"')) {
        const std::size_t closing = text.find('"', equals + 2);
        end = closing == std::string_view::npos ? closing : text.find_first_of(" \t", closing);
    }
    end = std::min(end, text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

// A value in quotes without them, a value without quotes as it is; nothing
// when quotes open it but do not close it at its end.
std::optional<std::string_view> unquoted(std::string_view value)
{
    if (!value.starts_with('"'))
        return value;
    if (value.size() < 2 || value.find('"', 1) != value.size() - 1)
        return std::nullopt;
    return value.substr(1, value.size() - 2);
}

std::optional<int> number(std::string_view text, int highest)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > highest)
        return std::nullopt;
    return value;
}

// A region as the clients name it, in any letter case, or its code.
std::optional<int> region(std::string_view text)
{
    if (const std::uint8_t code = regionCode(text, LetterCase::Ascii); code != AllRegions)
        return code;
    return number(text, int(std::size(RegionNames)) - 1);
}

void addFault(std::string &faults, std::string_view fault)
{
    if (!faults.empty())
        faults += "; ";
    faults += fault;
}

// Applies one key=value field; a fault it has is added to faults.
void applyField(ServerRecord &server, std::string_view field, std::string &faults)
{
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos)
        return addFault(faults, "expected key=value, found " + quoted(field));
    const std::string_view key = field.substr(0, equals);
    const std::optional<std::string_view> value = unquoted(field.substr(equals + 1));
    if (!value)
        return addFault(faults, "the value of " + quoted(key) + " opens a quote that does not close at its end");
    const auto set = [&](auto &target, std::optional<int> parsed, std::string_view what) {
        if (!parsed)
            return addFault(faults, std::string(key) + " must be " + std::string(what));
        target = static_cast<std::remove_reference_t<decltype(target)>>(*parsed);
    };
    if (key == "region")
        return set(server.region, region(*value), "a number from 0 to 7 or a region name such as \"South America\"");
    if (key == "secure")
        return set(server.secure, number(*value, 1), "0 or 1");
    if (key == "linux")
        return set(server.linuxOnly, number(*value, 1), "0 or 1");
    if (key == "whitelisted")
        return set(server.whitelisted, number(*value, 1), "0 or 1");
    if (key == "players")
        return set(server.players, number(*value, 65535), "a number from 0 to 65535");
    if (key == "max")
        return set(server.maxPlayers, number(*value, 65535), "a number from 0 to 65535");
    if (key == "map")
        return void(server.map.assign(*value));
    addFault(faults, "unknown field " + quoted(key));
}

// Every field as a line without it leaves it, but the map's room, so that
// reading lines allocates nothing once the longest map has been read.
void clear(ServerRecord &server)
{
    std::string map = std::move(server.map);
    map.clear();
    server = ServerRecord();
    server.map = std::move(map);
}

// Reads a line that is not blank or a comment into server, with its faults,
// joined by "; ", in faults; false for a blank line or a comment.
bool parseLine(std::string_view line, ServerRecord &server, std::string &faults)
{
    line = trimmed(line.substr(0, std::min(line.find('#'), line.size())));
    if (line.empty())
        return false;
    clear(server);
    const std::string_view address = nextWord(line);
    const std::optional<ServerEntry> entry = parseEntryText(address);
    if (!entry)
        addFault(faults, quoted(address) + " is not an a.b.c.d:port address");
    else if (entry->isZero())
        addFault(faults, "0.0.0.0:0 marks the end of a list; it is no server");
    else if (entry->address == decltype(entry->address){})
        addFault(faults, "0.0.0.0 stands for every address of a host; a client cannot reach it");
    else if (entry->port == 0)
        addFault(faults, "port 0 is no port a server can answer on");
    else
        server.entry = *entry;
    for (std::string_view field = nextWord(line); !field.empty(); field = nextWord(line))
        applyField(server, field, faults);
    // A max of 0 knows no limit.
    if (server.maxPlayers > 0 && server.players > server.maxPlayers)
        addFault(faults, "players=" + std::to_string(server.players) + " is more than max="
                             + std::to_string(server.maxPlayers));
    return true;
}

} // namespace

void ServerList::addError(std::size_t line, std::string_view message)
{
    if (errors.size() < MaxKeptListErrors)
        errors.push_back({line, std::string(message)});
    ++errorCount;
}

ServerList parseServerList(std::string_view text)
{
    ServerList list;
    appendServerLines(text, 1, list);
    return list;
}

void appendServerLines(std::string_view text, std::size_t firstLine, ServerList &list)
{
    for (ServerLineReader lines(text, firstLine); lines.next();) {
        if (lines.faults().empty())
            list.servers.push_back(lines.server());
        else
            list.addError(lines.line(), lines.faults());
    }
}

ServerLineReader::ServerLineReader(std::string_view text, std::size_t firstLine)
    : m_text(text)
    , m_line(firstLine - 1)
{
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (firstLine == 1 && m_text.starts_with(ByteOrderMark))
        m_text.remove_prefix(ByteOrderMark.size());
}

bool ServerLineReader::next()
{
    while (!m_text.empty()) {
        ++m_line;
        m_faults.clear();
        const std::size_t end = std::min(m_text.find('\n'), m_text.size());
        const std::string_view line = m_text.substr(0, end);
        m_text.remove_prefix(std::min(end + 1, m_text.size()));
        // A line ending in CR LF is as long as the same line ending in LF.
        const std::size_t length = end > 0 && line[end - 1] == '\r' ? end - 1 : end;
        if (length > MaxListLineSize) {
            m_faults = "the line is longer than " + std::to_string(MaxListLineSize) + " bytes";
            return true;
        }
        if (parseLine(line, m_server, m_faults))
            return true;
    }
    return false;
}

bool matches(const ServerRecord &server, const MasterRequest &request)
{
    const std::string &map = request.filters.map;
    return (map.empty() || asciiEqualIgnoringCase(map, server.map))
        && ClassFilter(request).admits(filterClassOf(server));
}

FilterClass filterClassOf(const ServerRecord &server)
{
    return filterClassOf(server.region, server.secure, server.linuxOnly, server.whitelisted, server.players,
                         server.maxPlayers);
}

} // namespace kestrano

/*
 * Turns a master query datagram into a MasterRequest: a region byte, a seed entry as text up to a
 * zero byte, then backslash-separated filters. A failure at any step gives nullopt, so filters
 * applied before a bad pair never reach the caller.
 */
#include "MasterRequest.h"

namespace kestrano {

namespace {

// Applies one "\key\value" pair; unknown keys change nothing.
void applyFilter(QueryFilters &filters, std::string_view key, std::string_view value)
{
    // Any value but "1" switches a flag off, so a later pair can undo an earlier one.
    const bool on = value == "1";
    if (key == "secure")
        filters.secure = on;
    else if (key == "map")
        filters.map = value;
    else if (key == "linux")
        filters.linuxOnly = on;
    else if (key == "empty")
        filters.notEmpty = on;
    else if (key == "full")
        filters.notFull = on;
    else if (key == "noplayers")
        filters.noPlayers = on;
    else if (key == "white")
        filters.whitelisted = on;
}

// Splits "\k1\v1\k2\v2..." into pairs; false when it does not open with a
// backslash or a key has no value.
bool parseFilters(std::string_view text, QueryFilters &filters)
{
    while (!text.empty()) {
        if (text.front() != '\\')
            return false;
        text.remove_prefix(1);
        const std::size_t keyEnd = text.find('\\');
        if (keyEnd == std::string_view::npos)
            return false;
        const std::string_view key = text.substr(0, keyEnd);
        text.remove_prefix(keyEnd + 1);
        // The next backslash stays in text to open the next pair: "\full\1\map\a" leaves "\map\a".
        // The last value runs to the end and may be empty.
        const std::size_t valueEnd = std::min(text.find('\\'), text.size());
        applyFilter(filters, key, text.substr(0, valueEnd));
        text.remove_prefix(valueEnd);
    }
    return true;
}

} // namespace

std::optional<MasterRequest> parseMasterRequest(std::string_view datagram)
{
    if (!looksLikeMasterRequest(datagram))
        return std::nullopt;
    MasterRequest request;
    request.region = static_cast<std::uint8_t>(datagram[1]);
    // Leaves out the two leading bytes and the last one. With fewer than three bytes the unsigned
    // subtraction would wrap, so the shape check has to come first.
    const std::string_view rest = datagram.substr(2, datagram.size() - 3);
    const std::size_t seedEnd = rest.find('\0');
    if (seedEnd == std::string_view::npos)
        return std::nullopt;
    const std::optional<ServerEntry> seed = parseEntryText(rest.substr(0, seedEnd));
    if (!seed || !parseFilters(rest.substr(seedEnd + 1), request.filters))
        return std::nullopt;
    request.seed = *seed;
    return request;
}

} // namespace kestrano

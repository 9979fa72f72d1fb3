// The list file parser: its errors name lines that exist, in order, each
// once; a list read in two chunks of whole lines, as the master reads a
// file, reads as it does whole; and a list it accepts, written out again,
// reads back the same.

#include "FuzzCheck.h"
#include "ServerList.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string written(const kestrano::ServerRecord &s)
{
    std::string line = kestrano::entryText(s.entry);
    // The map before the other fields, so that a CR it ends with is not
    // taken for a line ending; one with blanks came in quotes, so it holds none.
    if (s.map.find_first_of(" \t") != std::string::npos)
        line += " map=\"" + s.map + '"';
    else if (!s.map.empty())
        line += " map=" + s.map;
    if (s.region != kestrano::AllRegions)
        line += " region=" + std::to_string(s.region);
    line += " secure=" + std::to_string(s.secure) + " linux=" + std::to_string(s.linuxOnly)
        + " whitelisted=" + std::to_string(s.whitelisted) + " players=" + std::to_string(s.players)
        + " max=" + std::to_string(s.maxPlayers);
    return line + '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const kestrano::ServerList list = kestrano::parseServerList(text);
    // Cut after a line break that the first byte picks.
    const std::size_t cut = size == 0 ? 0 : std::min(text.find('\n', size * data[0] / 256), size - 1) + 1;
    kestrano::ServerList chunked;
    kestrano::appendServerLines(text.substr(0, cut), 1, chunked);
    kestrano::appendServerLines(text.substr(cut), std::count(text.begin(), text.begin() + cut, '\n') + 1, chunked);
    FUZZ_CHECK(chunked.servers == list.servers && chunked.errors == list.errors
               && chunked.errorCount == list.errorCount);
    if (list.errorCount > 0) {
        const std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
        FUZZ_CHECK(!list.errors.empty() && list.errors.size() <= std::min(list.errorCount, kestrano::MaxKeptListErrors));
        std::size_t previous = 0;
        for (const kestrano::ServerListError &error : list.errors) {
            FUZZ_CHECK(error.line > previous && error.line <= lines);
            FUZZ_CHECK(!error.message.empty());
            previous = error.line;
        }
        return 0;
    }
    std::string again;
    for (const kestrano::ServerRecord &server : list.servers)
        again += written(server);
    const kestrano::ServerList reread = kestrano::parseServerList(again);
    FUZZ_CHECK(reread.errorCount == 0);
    FUZZ_CHECK(reread.servers == list.servers);
    return 0;
}

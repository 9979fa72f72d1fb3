// The list file parser: an error names a line that exists, and a list it
// accepts, written out again, reads back the same.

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
    if (s.region != kestrano::AllRegions)
        line += " region=" + std::to_string(s.region);
    line += " secure=" + std::to_string(s.secure) + " linux=" + std::to_string(s.linuxOnly)
        + " whitelisted=" + std::to_string(s.whitelisted) + " players=" + std::to_string(s.players)
        + " max=" + std::to_string(s.maxPlayers);
    if (!s.map.empty())
        line += " map=" + s.map;
    return line + '\n';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const kestrano::ServerList list = kestrano::parseServerList(text);
    if (list.error) {
        const std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
        FUZZ_CHECK(list.error->line >= 1 && list.error->line <= lines);
        FUZZ_CHECK(!list.error->message.empty());
        return 0;
    }
    std::string again;
    for (const kestrano::ServerRecord &server : list.servers)
        again += written(server);
    const kestrano::ServerList reread = kestrano::parseServerList(again);
    FUZZ_CHECK(!reread.error);
    FUZZ_CHECK(reread.servers == list.servers);
    return 0;
}

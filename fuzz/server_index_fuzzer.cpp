// The index of a list, built from any list text and asked any requests:
// every page is what a scan of the whole list gives, with the position lists
// and without them (as while a new list loads).
//
// The input: the list's text, then "\n\0", then requests, each a byte of
// its datagram's length, a byte that gives the page size (and, in its top
// bit, whether the lists are spared first), and the datagram.

#include "FuzzCheck.h"
#include "ServerIndex.h"
#include "ServerIndexOracle.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t split = input.find(std::string_view("\n\0", 2));
    const kestrano::ServerList list = kestrano::parseServerList(input.substr(0, split));
    if (split == std::string_view::npos || list.errorCount > 0)
        return 0;
    const kestrano::ServerIndex index(list.servers);
    const std::vector<kestrano::ServerRecord> sorted = kestrano::sortedList(list.servers);
    FUZZ_CHECK(index.size() == sorted.size() && index.duplicates() == list.servers.size() - sorted.size());
    for (std::string_view requests = input.substr(split + 2); requests.size() >= 2;) {
        const std::size_t length = static_cast<unsigned char>(requests[0]);
        const unsigned char page = static_cast<unsigned char>(requests[1]);
        const std::string_view datagram = requests.substr(2, length);
        requests.remove_prefix(2 + datagram.size());
        const auto request = kestrano::parseMasterRequest(datagram);
        if (!request)
            continue;
        if (page & 0x80)
            index.spareLists();
        const std::size_t pageSize = page & 0x7F;
        FUZZ_CHECK(index.replyPage(*request, pageSize) == kestrano::referencePage(sorted, *request, pageSize));
        FUZZ_CHECK(index.rebuildLists());
    }
    return 0;
}

// Request building from arbitrary selections: '1', the region byte, the
// seed text, 0x00, the filter text, 0x00, 13 + n bytes for the first page;
// and a master reads back what was built.

#include "FuzzCheck.h"
#include "MasterRequest.h"
#include "Request.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the six flags; then the region text and the map text, split at the first '|'.
    const std::uint8_t flags = data[0];
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t bar = rest.find('|');
    const std::string_view regionText = rest.substr(0, bar);
    kestrano::QueryFilters filters;
    filters.secure = flags & 1;
    filters.linuxOnly = flags & 2;
    filters.notEmpty = flags & 4;
    filters.notFull = flags & 8;
    filters.noPlayers = flags & 16;
    filters.whitelisted = flags & 32;
    filters.map = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));

    const std::uint8_t region = kestrano::regionCode(regionText);
    const std::string filter = kestrano::filterText(filters);
    const std::string request = kestrano::buildRequest(region, filter);

    FUZZ_CHECK(request.size() == 13 + filter.size());
    FUZZ_CHECK(request[0] == '1');
    FUZZ_CHECK(std::uint8_t(request[1]) == region);
    FUZZ_CHECK(request.compare(2, 9, "0.0.0.0:0") == 0);
    FUZZ_CHECK(request[11] == '\0' && request.back() == '\0');
    FUZZ_CHECK(request.compare(12, filter.size(), filter) == 0);
    // The region byte may be 0 itself; after it, only the two terminators are.
    if (filter.find('\0') == std::string::npos)
        FUZZ_CHECK(std::count(request.begin() + 2, request.end(), '\0') == 2);

    // A map text without backslashes reads back as it was sent.
    if (filters.map.find('\\') == std::string::npos) {
        const auto parsed = kestrano::parseMasterRequest(request);
        FUZZ_CHECK(parsed.has_value());
        FUZZ_CHECK(parsed->region == region && parsed->seed.isZero() && parsed->filters == filters);
    }
    return 0;
}

// The master's request parser: what it accepts opens with '1' and ends in
// 0x00 and passes the quick look that refuses floods on arrival, and
// building the parsed request again gives a request that parses to the
// same thing.

#include "FuzzCheck.h"
#include "MasterRequest.h"
#include "Request.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view datagram(reinterpret_cast<const char *>(data), size);
    const auto request = kestrano::parseMasterRequest(datagram);
    if (!request)
        return 0;
    FUZZ_CHECK(datagram.front() == '1' && datagram.back() == '\0');
    FUZZ_CHECK(kestrano::looksLikeMasterRequest(datagram));
    const std::string rebuilt = kestrano::buildRequest(request->region, kestrano::filterText(request->filters),
                                                       kestrano::entryText(request->seed));
    if (request->filters.map.find('\\') == std::string::npos)
        FUZZ_CHECK(kestrano::parseMasterRequest(rebuilt) == request);
    return 0;
}

// The master address split: the default port goes only where there is no
// colon, the host is everything before the first colon, and the port is
// the converted rest within 0 to 65535.

#include "FuzzCheck.h"
#include "MasterAddress.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::size_t colon = text.find(':');

    const std::string shown = kestrano::withDefaultPort(text);
    FUZZ_CHECK(shown == (text.empty() || colon != std::string::npos ? text : text + ":27010"));

    const auto address = kestrano::splitMasterAddress(text);
    if (colon == std::string::npos || colon == 0) {
        FUZZ_CHECK(!address);
        return 0;
    }
    const auto port = kestrano::portTextToInt(text.substr(colon + 1));
    const bool inRange = port && *port >= 0 && *port <= 65535;
    FUZZ_CHECK(address.has_value() == inRange);
    if (address) {
        FUZZ_CHECK(address->host == text.substr(0, colon));
        FUZZ_CHECK(address->port == *port);
    }
    return 0;
}

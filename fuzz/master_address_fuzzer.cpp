// The master address split: the default port goes only where there is no
// colon, the host is everything before the first colon, and the port is
// the converted rest within 0 to 65535. A host text names an address only
// as the one dotted quad that writes it back, or as localhost; what it
// refuses with a meaning names that meaning's address.

#include "FuzzCheck.h"
#include "HostText.h"
#include "MasterAddress.h"

#include <cstdint>
#include <string>

namespace {

void checkHostText(const std::string &host)
{
    using Kind = kestrano::HostText::Kind;
    const kestrano::HostText read = kestrano::readHostText(host);
    if (read.kind == Kind::Address)
        FUZZ_CHECK(host == kestrano::dottedQuad(read.address) || (host.size() == 9 && read.address == 0x7F000001u));
    if (read.kind != Kind::Refused)
        FUZZ_CHECK(read.meant.empty());
    if (!read.meant.empty())
        FUZZ_CHECK(kestrano::readHostText(read.meant).kind == Kind::Address);
}

} // namespace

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
        checkHostText(address->host);
    }
    return 0;
}

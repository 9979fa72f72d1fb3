// Reply decoding: one line per whole entry, and the lines encode back to
// exactly the whole entries of the datagram.

#include "FuzzCheck.h"
#include "Reply.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view datagram(reinterpret_cast<const char *>(data), size);
    std::string lines;
    const std::size_t count = kestrano::appendReplyLines(lines, datagram);
    FUZZ_CHECK(count == (size > 6 ? (size - 6) / 6 : 0));

    std::string encoded;
    std::size_t parsed = 0;
    for (std::size_t start = 0; start < lines.size(); ++parsed) {
        const std::size_t end = lines.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        const auto entry = kestrano::parseEntryText(std::string_view(lines).substr(start, end - start));
        FUZZ_CHECK(entry.has_value());
        kestrano::appendEntryBytes(encoded, *entry);
        start = end + 1;
    }
    FUZZ_CHECK(parsed == count);
    FUZZ_CHECK(encoded == datagram.substr(count ? 6 : 0, count * 6));
    return 0;
}

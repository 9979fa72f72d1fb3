// The port text conversion agrees with a plain reference conversion.

#include "FuzzCheck.h"
#include "MasterAddress.h"

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Peels off blanks, one sign and one prefix, then converts the digits: "  -$10" becomes "10" in
// base 16, so -16.
std::optional<std::int32_t> reference(std::string text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    text.erase(0, first);
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-')
        text.erase(0, 1);
    int base = 10;
    for (const char *prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.rfind(prefix, 0) == 0) {
            base = 16;
            text.erase(0, std::string(prefix).size());
            break;
        }
    }
    const char *digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    // Refuses a lone sign or prefix, and a second sign, which stoull would accept.
    if (text.empty() || text.find_first_not_of(digits) != std::string::npos)
        return std::nullopt;
    // Leading zeros must not count towards the length limit. "000" has no other digit, so min()
    // erases it all and the value is 0.
    text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
    if (text.size() > (base == 16 ? 8u : 10u))
        return std::nullopt;
    const unsigned long long value = text.empty() ? 0 : std::stoull(text, nullptr, base);
    if (base == 16) {
        // Hexadecimal wraps in 32 bits: "$FFFFFFFF" gives -1 and "-$FFFFFFFF" gives 1.
        const std::uint32_t bits = negative ? 0u - std::uint32_t(value) : std::uint32_t(value);
        return std::int32_t(bits);
    }
    // Decimal does not wrap: "-2147483648" passes, "2147483648" is refused.
    if (value > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return negative ? std::int32_t(-static_cast<long long>(value)) : std::int32_t(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    FUZZ_CHECK(kestrano::portTextToInt(text) == reference(text));
    return 0;
}

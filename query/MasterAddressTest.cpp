/*
 * Runs withDefaultPort, portTextToInt and splitMasterAddress over tables of named cases. The split
 * hands what follows the first colon to the port conversion and adds a range check of its own, so
 * the last table builds on the rules pinned down in the one before it.
 */
#include "MasterAddress.h"

#include <gtest/gtest.h>

using namespace kestrano;

struct DefaultPortCase
{
    // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char *name;
    std::string text;
    std::string shown;
};

class WithDefaultPortTest : public testing::TestWithParam<DefaultPortCase> {};

TEST_P(WithDefaultPortTest, AddsPortOnlyWhenNoColon)
{
    EXPECT_EQ(withDefaultPort(GetParam().text), GetParam().shown);
}

// A colon counts as a port being given even with nothing after it: "host:" stays as it is, and
// splitMasterAddress refuses it.
INSTANTIATE_TEST_SUITE_P(Addresses, WithDefaultPortTest, testing::Values(
    DefaultPortCase{"Empty", "", ""},
    DefaultPortCase{"BareHost", "master.example", "master.example:27010"},
    DefaultPortCase{"BareAddress", "192.0.2.1", "192.0.2.1:27010"},
    DefaultPortCase{"HasPort", "192.0.2.1:27011", "192.0.2.1:27011"},
    DefaultPortCase{"TrailingColon", "host:", "host:"},
    DefaultPortCase{"LeadingColon", ":1", ":1"}),
    [](const auto &info) { return std::string(info.param.name); });

struct PortCase
{
    const char *name;
    std::string text;
    // nullopt where the text must be refused; a negative number is still a successful conversion.
    std::optional<std::int32_t> value;
};

class PortTextTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortTextTest, Converts)
{
    EXPECT_EQ(portTextToInt(GetParam().text), GetParam().value);
}

// The decimal limit depends on the sign: 2147483648 is refused alone but accepted after a minus.
// Hexadecimal may fill 32 bits, so $FFFFFFFF reads as -1, and -$10 negates 16 to 0xFFFFFFF0, which
// is -16. The limit is on the value, not the digit count, so leading zeros pass. In "$0x1" only
// the "$" is taken as a prefix, and the x then fails as a digit.
INSTANTIATE_TEST_SUITE_P(Ports, PortTextTest, testing::Values(
    PortCase{"Decimal", "27010", 27010},
    PortCase{"LeadingSpace", " 27010", 27010},
    PortCase{"LeadingSpaces", "   7", 7},
    PortCase{"LeadingZeros", "0027010", 27010},
    PortCase{"Plus", "+80", 80},
    PortCase{"Minus", "-80", -80},
    PortCase{"Dollar", "$6982", 27010},
    PortCase{"LowerX", "x6982", 27010},
    PortCase{"UpperX", "X6982", 27010},
    PortCase{"ZeroX", "0x6982", 27010},
    PortCase{"ZeroUpperX", "0X6982", 27010},
    PortCase{"HexLowerDigits", "$ab", 0xab},
    PortCase{"SignedHex", "-$10", -16},
    PortCase{"HexPattern", "$FFFFFFFF", -1},
    PortCase{"MaxInt", "2147483647", 2147483647},
    PortCase{"MinInt", "-2147483648", INT32_MIN},
    PortCase{"Empty", "", std::nullopt},
    PortCase{"BlanksOnly", "   ", std::nullopt},
    PortCase{"LoneSign", "-", std::nullopt},
    PortCase{"LonePrefix", "$", std::nullopt},
    PortCase{"LoneZeroX", "0x", std::nullopt},
    PortCase{"TwoSigns", "+-1", std::nullopt},
    PortCase{"TrailingBlank", "27010 ", std::nullopt},
    PortCase{"LeadingTab", "\t27010", std::nullopt},
    PortCase{"SecondColon", "27010:1", std::nullopt},
    PortCase{"SpaceAfterSign", "- 1", std::nullopt},
    PortCase{"HexDigitInDecimal", "27a", std::nullopt},
    PortCase{"AboveMaxInt", "2147483648", std::nullopt},
    PortCase{"BelowMinInt", "-2147483649", std::nullopt},
    PortCase{"HexTooWide", "$100000000", std::nullopt},
    PortCase{"HexLeadingZeros", "$000000000001", 1},
    PortCase{"TwoPrefixes", "$0x1", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct SplitCase
{
    const char *name;
    std::string text;
    std::optional<MasterAddress> address;
};

class SplitMasterAddressTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitMasterAddressTest, SplitsAtFirstColon)
{
    EXPECT_EQ(splitMasterAddress(GetParam().text), GetParam().address);
}

// Spaces before the port are skipped by the conversion, but the host is kept as written. 65536 and
// -1 do convert and are then refused by the range check, while "27010:1" fails earlier because a
// colon is no digit.
INSTANTIATE_TEST_SUITE_P(Addresses, SplitMasterAddressTest, testing::Values(
    SplitCase{"HostAndPort", "192.0.2.1:27010", MasterAddress{"192.0.2.1", 27010}},
    SplitCase{"NamedHost", "localhost:27015", MasterAddress{"localhost", 27015}},
    SplitCase{"HexPort", "h:$6982", MasterAddress{"h", 27010}},
    SplitCase{"SpacedPort", "h: 27010", MasterAddress{"h", 27010}},
    SplitCase{"LowestPort", "h:0", MasterAddress{"h", 0}},
    SplitCase{"HighestPort", "h:65535", MasterAddress{"h", 65535}},
    SplitCase{"HostKeepsBlanks", " h :1", MasterAddress{" h ", 1}},
    SplitCase{"NoColon", "host", std::nullopt},
    SplitCase{"EmptyPort", "host:", std::nullopt},
    SplitCase{"SecondColon", "host:27010:1", std::nullopt},
    SplitCase{"TrailingBlank", "host:27010 ", std::nullopt},
    SplitCase{"EmptyHost", ":27010", std::nullopt},
    SplitCase{"PortAboveRange", "h:65536", std::nullopt},
    SplitCase{"NegativePort", "h:-1", std::nullopt},
    SplitCase{"Empty", "", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

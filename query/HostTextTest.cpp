/*
 * Checks readHostText against a table of texts, each with the whole result expected, and
 * dottedQuad on its own with three addresses. The table covers addresses, names left for a
 * look-up, and numeric texts that are refused, with or without a suggested reading.
 */
#include "HostText.h"

#include <gtest/gtest.h>

using namespace kestrano;

struct HostCase
{
    const char *name;
    std::string text;
    HostText read;
};

class HostTextTest : public testing::TestWithParam<HostCase> {};

TEST_P(HostTextTest, Reads)
{
    // Compares kind, address and meant at once, so a case written as {Refused} also demands
    // address 0 and an empty suggestion.
    EXPECT_EQ(readHostText(GetParam().text), GetParam().read);
}

constexpr auto Name = HostText::Kind::Name;
constexpr auto Address = HostText::Kind::Address;
constexpr auto Refused = HostText::Kind::Refused;

INSTANTIATE_TEST_SUITE_P(Hosts, HostTextTest, testing::Values(
    HostCase{"DottedQuad", "192.0.2.1", {Address, 0xC0000201u}},
    HostCase{"Zeros", "0.0.0.0", {Address, 0}},
    HostCase{"Broadcast", "255.255.255.255", {Address, 0xFFFFFFFFu}},
    HostCase{"Localhost", "localhost", {Address, 0x7F000001u}},
    HostCase{"LocalhostInCapitals", "LocalHost", {Address, 0x7F000001u}},
    HostCase{"HostName", "master.example.net", {Name}},
    HostCase{"NameStartingWithDigits", "1e100.example", {Name}},
    HostCase{"HexLettersAlone", "deadbeef", {Name}},
    HostCase{"Empty", "", {Name}},
    // Numbers the system would read as addresses no one meant.
    HostCase{"PortAlone", "27010", {Refused}},
    HostCase{"Zero", "0", {Refused}},
    HostCase{"TwoParts", "10.1", {Refused}},
    HostCase{"ThreeParts", "127.0.1", {Refused}},
    HostCase{"OneNumber", "2130706433", {Refused}},
    HostCase{"Hex", "0x7f000001", {Refused}},
    HostCase{"HexParts", "0x7f.0.0.1", {Refused}},
    HostCase{"FiveParts", "1.2.3.4.5", {Refused}},
    HostCase{"TrailingDot", "192.0.2.1.", {Refused}},
    HostCase{"EmptyPart", "192..2.1", {Refused}},
    HostCase{"OctetTooLarge", "192.0.2.256", {Refused}},
    HostCase{"FourDigits", "192.0.2.0001", {Refused}},
    // Leading zeros are octal to some parsers and decimal to others.
    HostCase{"LeadingZero", "127.0.0.010", {Refused, 0, "127.0.0.10"}},
    HostCase{"LeadingZeros", "010.001.000.09", {Refused, 0, "10.1.0.9"}},
    HostCase{"LeadingZeroOverOctal", "127.0.0.09", {Refused, 0, "127.0.0.9"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The highest byte comes first, and zero octets are still written.
TEST(DottedQuadTest, WritesEachOctet)
{
    EXPECT_EQ(dottedQuad(0xC0000201u), "192.0.2.1");
    EXPECT_EQ(dottedQuad(0), "0.0.0.0");
    EXPECT_EQ(dottedQuad(0xFFFFFFFFu), "255.255.255.255");
}

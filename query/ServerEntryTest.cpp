/*
 * Checks both forms of a server entry: its text, through a table of good and bad inputs, and its
 * wire bytes, through one round trip. A case without an entry expects the parser to refuse the
 * text.
 */
#include "ServerEntry.h"

#include <gtest/gtest.h>

using namespace kestrano;

struct EntryTextCase
{
    const char *name;
    std::string text;
    std::optional<ServerEntry> entry;
};

class ParseEntryTextTest : public testing::TestWithParam<EntryTextCase> {};

TEST_P(ParseEntryTextTest, Parses)
{
    EXPECT_EQ(parseEntryText(GetParam().text), GetParam().entry);
    if (GetParam().entry) {
        EXPECT_EQ(entryText(*GetParam().entry), GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseEntryTextTest, testing::Values(
    EntryTextCase{"Plain", "192.0.2.7:27015", ServerEntry{{192, 0, 2, 7}, 27015}},
    EntryTextCase{"Zero", "0.0.0.0:0", ServerEntry{}},
    EntryTextCase{"Highest", "255.255.255.255:65535", ServerEntry{{255, 255, 255, 255}, 65535}},
    EntryTextCase{"OctetTooBig", "256.0.0.1:1", std::nullopt},
    EntryTextCase{"PortTooBig", "1.2.3.4:65536", std::nullopt},
    EntryTextCase{"TooManyDigits", "1.2.3.0004:1", std::nullopt},
    EntryTextCase{"ThreeOctets", "1.2.3:4", std::nullopt},
    EntryTextCase{"NoPort", "1.2.3.4", std::nullopt},
    EntryTextCase{"EmptyPort", "1.2.3.4:", std::nullopt},
    EntryTextCase{"TrailingText", "1.2.3.4:5 ", std::nullopt},
    EntryTextCase{"LeadingBlank", " 1.2.3.4:5", std::nullopt},
    EntryTextCase{"Signed", "1.2.3.4:+5", std::nullopt},
    EntryTextCase{"Empty", "", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EntryBytes, RoundTrip)
{
    const ServerEntry entry{{203, 0, 113, 9}, 0x6987};
    std::string bytes;
    appendEntryBytes(bytes, entry);
    // The length is given because the second byte, octet 0, would otherwise end the string.
    ASSERT_EQ(bytes, std::string("\xCB\x00\x71\x09\x69\x87", 6));
    EXPECT_EQ(readEntry(bytes.data()), entry);
}

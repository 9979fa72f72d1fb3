/*
 * Checks how appendReplyLines turns a reply datagram into text, one "a.b.c.d:port" line for each
 * whole six-byte entry behind a six-byte header. The table varies the datagram's length around
 * those boundaries, and the single tests pin the port's byte order, a full buffer and appending to
 * earlier text.
 */
#include "Reply.h"

#include <gtest/gtest.h>

using namespace kestrano;
using namespace std::string_literals;

namespace {

// Only the length matters here: the AnyHeader case expects the same line after six other bytes.
const std::string Header = "\xFF\xFF\xFF\xFF\x66\x0A"s;

std::string linesOf(std::string_view datagram)
{
    std::string lines;
    appendReplyLines(lines, datagram);
    return lines;
}

} // namespace

struct ReplyCase
{
    const char *name;
    std::string datagram;
    std::string lines;
};

class ReplyLinesTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyLinesTest, ListsWholeEntries)
{
    EXPECT_EQ(linesOf(GetParam().datagram), GetParam().lines);
}

// A port is two bytes: 0x69 0x87 is 105 * 256 + 135 = 27015. The s suffix keeps zero bytes, at
// which a string made from a bare literal would end.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyLinesTest, testing::Values(
    ReplyCase{"Empty", "", ""},
    ReplyCase{"ShortHeader", "\xFF\xFF\xFF\xFF\x66"s, ""},
    ReplyCase{"HeaderOnly", Header, ""},
    ReplyCase{"OneByteFragment", Header + "\xC0"s, ""},
    ReplyCase{"OneEntry", Header + "\xC0\xA8\x01\x02\x69\x87"s, "192.168.1.2:27015\n"},
    ReplyCase{"AnyHeader", "abcdef\xC0\xA8\x01\x02\x69\x87"s, "192.168.1.2:27015\n"},
    ReplyCase{"TwoEntriesInOrder", Header + "\x01\x02\x03\x04\x00\x50" "\x05\x06\x07\x08\x01\xBB"s,
              "1.2.3.4:80\n5.6.7.8:443\n"},
    ReplyCase{"TrailingFragmentIgnored", Header + "\x01\x02\x03\x04\x00\x50" "\x09\x09\x09"s,
              "1.2.3.4:80\n"},
    ReplyCase{"ZeroEntry", Header + std::string(6, '\0'), "0.0.0.0:0\n"},
    ReplyCase{"ExtremeBytes", Header + "\xFF\x00\xFF\x00\xFF\xFF"s, "255.0.255.0:65535\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyLines, PortIsMostSignificantByteFirst)
{
    // Read the other way round, the port would be 0x8769 = 34665.
    EXPECT_EQ(replyEntry(Header + "\x00\x00\x00\x00\x69\x87"s, 0).port, 27015);
}

TEST(ReplyLines, FullBufferListsEveryEntry)
{
    // 16384 bytes: 2729 whole entries and a 4-byte fragment.
    std::string datagram = Header;
    // The header and 2729 entries take 6 + 2729 * 6 = 16380 bytes; one more would need 16386, so
    // the loop stops there.
    for (int i = 0; datagram.size() + EntrySize <= 16384; ++i)
        appendEntryBytes(datagram, ServerEntry{{10, 0, std::uint8_t(i >> 8), std::uint8_t(i)},
                                               std::uint16_t(i)});
    datagram.resize(16384, '\x7F');

    std::string lines;
    ASSERT_EQ(appendReplyLines(lines, datagram), 2729u);
    EXPECT_TRUE(lines.starts_with("10.0.0.0:0\n10.0.0.1:1\n"));
    // The last entry has i = 2728 = 10 * 256 + 168, hence the octets 10 and 168.
    EXPECT_TRUE(lines.ends_with("\n10.0.10.168:2728\n"));
}

TEST(ReplyLines, AppendsAfterExistingText)
{
    std::string lines = "kept\n";
    appendReplyLines(lines, Header + "\x01\x01\x01\x01\x00\x01"s);
    EXPECT_EQ(lines, "kept\n1.1.1.1:1\n");
}

#pragma once

#include "ServerEntry.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrano {

// Every reply page a master sends opens with this header, which the
// listing skips unread.
inline constexpr std::string_view ReplyHeader{"\xFF\xFF\xFF\xFF\x66\x0A", 6};

// Whether a datagram opens with the reply header.
[[nodiscard]] inline bool isMasterReply(std::string_view datagram)
{
    return datagram.starts_with(ReplyHeader);
}

// The number of whole entries after the header; a trailing fragment of one
// to five bytes does not count.
[[nodiscard]] std::size_t replyEntryCount(std::string_view datagram);

// Entry number index of the reply; index must be below replyEntryCount().
[[nodiscard]] ServerEntry replyEntry(std::string_view datagram, std::size_t index);

// Appends one "a.b.c.d:port\n" line per whole entry, in datagram order, and
// returns how many. Reads nothing past the datagram and never throws.
std::size_t appendReplyLines(std::string &out, std::string_view datagram);

} // namespace kestrano

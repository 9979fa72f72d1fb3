/*
 * Finds entries by offset past the header; the line writer's count keeps its indexes inside the
 * datagram.
 */
#include "Reply.h"

namespace kestrano {

std::size_t replyEntryCount(std::string_view datagram)
{
    // A datagram shorter than the header would otherwise wrap the unsigned subtraction into a huge
    // count.
    if (datagram.size() <= ReplyHeader.size())
        return 0;
    return (datagram.size() - ReplyHeader.size()) / EntrySize;
}

ServerEntry replyEntry(std::string_view datagram, std::size_t index)
{
    return readEntry(datagram.data() + ReplyHeader.size() + index * EntrySize);
}

std::size_t appendReplyLines(std::string &out, std::string_view datagram)
{
    const std::size_t count = replyEntryCount(datagram);
    out.reserve(out.size() + count * (MaxEntryTextSize + 1));
    for (std::size_t i = 0; i < count; ++i) {
        appendEntryText(out, replyEntry(datagram, i));
        out += '\n';
    }
    return count;
}

} // namespace kestrano

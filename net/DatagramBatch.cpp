/*
 * Reads and sends UDP datagrams in batches through recvmmsg and sendmmsg, with a header, buffer
 * vector, peer address and control buffer for each slot. The control messages carry this host's
 * own address: read after a receive, written before a send so that a reply leaves from the address
 * its request reached. Receiving and sending share the slots, so each sets up afresh what the
 * other changed.
 */
#include "DatagramBatch.h"

#include "ReplyBatch.h"
#include "SocketAddress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

DatagramBatch::DatagramBatch(int count, int capacity)
    : m_capacity(capacity)
    , m_buffers(new char[std::size_t(count) * std::size_t(capacity)])
    , m_headers(count)
    , m_vectors(count)
    , m_senders(count)
    , m_controls(count)
{
    // Each header's vector is set by receive() and send().
    for (int i = 0; i < count; ++i) {
        // These pointers hold because m_vectors keeps its size after construction.
        m_headers[i].msg_hdr.msg_iov = &m_vectors[i];
        m_headers[i].msg_hdr.msg_iovlen = 1;
    }
}

int DatagramBatch::receive(int descriptor, Wait wait)
{
    for (int i = 0; i < size(); ++i) {
        m_vectors[i] = {m_buffers.get() + i * m_capacity, std::size_t(m_capacity)};
        m_headers[i].msg_hdr.msg_name = &m_senders[i];
        // The system overwrites both lengths with what it filled in, so they are reset before
        // every read.
        m_headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        m_headers[i].msg_hdr.msg_control = m_controls[i].bytes;
        m_headers[i].msg_hdr.msg_controllen = sizeof m_controls[i].bytes;
    }
    // MSG_WAITFORONE blocks for the first datagram only, then takes what else is there without
    // waiting.
    const int flags = wait == Wait::ForOne ? MSG_WAITFORONE : MSG_DONTWAIT;
    const int count = ::recvmmsg(descriptor, m_headers.data(), m_headers.size(), flags, nullptr);
    return count > 0 ? count : 0;
}

quint32 DatagramBatch::destination(int i) const
{
    return ntohl(addresses(i).ipi_spec_dst.s_addr);
}

// The system names the address the datagram was sent to (ipi_addr) and the
// address of this host to answer from (ipi_spec_dst): the same address for
// one sent to this host, another for a broadcast or multicast.
bool DatagramBatch::reachesEverySocket(int i) const
{
    const in_pktinfo info = addresses(i);
    const quint32 to = ntohl(info.ipi_addr.s_addr);
    return to != ntohl(info.ipi_spec_dst.s_addr) || to == INADDR_BROADCAST || IN_MULTICAST(to);
}

in_pktinfo DatagramBatch::addresses(int i) const
{
    in_pktinfo info{};
    msghdr *header = const_cast<msghdr *>(&m_headers[i].msg_hdr);
    for (cmsghdr *control = CMSG_FIRSTHDR(header); control; control = CMSG_NXTHDR(header, control)) {
        // Copied out because the control data need not be aligned for an in_pktinfo.
        if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO)
            std::memcpy(&info, CMSG_DATA(control), sizeof info);
    }
    return info;
}

void DatagramBatch::enableDestinations(int descriptor)
{
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
}

qint64 DatagramBatch::sendFrom(int descriptor, const sockaddr_in &to, quint32 from, const char *data,
                               qint64 size)
{
    iovec vector{const_cast<char *>(data), std::size_t(size)};
    Control control{};
    msghdr header{};
    header.msg_name = const_cast<sockaddr_in *>(&to);
    header.msg_namelen = sizeof to;
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    leaveFrom(header, control, from);
    return ::sendmsg(descriptor, &header, 0);
}

void DatagramBatch::send(int descriptor, ReplyBatch &replies)
{
    const int count = std::min(replies.size(), size());
    for (int i = 0; i < count; ++i) {
        const ReplyBatch::Reply &reply = replies.at(i);
        // This overwrites the received sender, and the send overwrites the length: sender(),
        // length() and destination() no longer describe the requests from here on.
        m_senders[i] = socketAddress(reply.to, reply.port);
        // Points into the replies' own buffer, which must stay unchanged until the calls below are
        // done.
        m_vectors[i] = {const_cast<char *>(replies.data(i)), std::size_t(reply.size)};
        msghdr &header = m_headers[i].msg_hdr;
        header.msg_name = &m_senders[i];
        header.msg_namelen = sizeof(sockaddr_in);
        // Drops the control buffer that receive() attached, so that a reply without a from address
        // carries no control message.
        header.msg_control = nullptr;
        header.msg_controllen = 0;
        if (reply.from != 0)
            leaveFrom(header, m_controls[i], reply.from);
    }
    // A call stops at the first reply that fails, and says so only when it
    // is the first of the call: each failure is told by a call of its own.
    for (int i = 0; i < count;) {
        const int sent = ::sendmmsg(descriptor, &m_headers[i], unsigned(count - i), MSG_DONTWAIT);
        if (sent <= 0) {
            replies.setFailed(i, QString::fromLocal8Bit(std::strerror(errno)));
            ++i;
            continue;
        }
        for (const int end = i + sent; i < end; ++i) {
            if (qint64(m_headers[i].msg_len) == replies.at(i).size)
                replies.setSent(i);
            else
                replies.setFailed(i, QStringLiteral("The datagram was not sent whole"));
        }
    }
}

void DatagramBatch::leaveFrom(msghdr &header, Control &control, quint32 from)
{
    // Clears what an earlier receive or send left in the buffer.
    control = Control{};
    header.msg_control = control.bytes;
    // Must be set before CMSG_FIRSTHDR, which yields null when the length has no room for a
    // header.
    header.msg_controllen = sizeof control.bytes;
    cmsghdr *message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = IPPROTO_IP;
    message->cmsg_type = IP_PKTINFO;
    message->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // Only the source address is given; the interface index stays 0, which leaves the interface to
    // the system's routing.
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
}

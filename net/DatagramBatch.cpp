/*
 * Reads and sends UDP datagrams through the socket calls that carry control messages, so that the
 * local address of each is known or chosen. The constructor ties each header to its slice of one
 * shared buffer, and receive() refills them all. What the accessors return therefore holds only
 * until the next receive().
 */
#include "DatagramBatch.h"

#include <cstring>

DatagramBatch::DatagramBatch(int count, int capacity)
    : m_capacity(capacity)
    , m_buffers(std::size_t(count) * capacity)
    , m_headers(count)
    , m_vectors(count)
    , m_senders(count)
    , m_controls(count)
{
    // The headers keep raw pointers into these vectors, so the vectors must not be resized
    // afterwards.
    for (int i = 0; i < count; ++i) {
        m_vectors[i] = {m_buffers.data() + i * m_capacity, std::size_t(m_capacity)};
        m_headers[i].msg_hdr.msg_iov = &m_vectors[i];
        m_headers[i].msg_hdr.msg_iovlen = 1;
    }
}

int DatagramBatch::receive(int descriptor)
{
    // The system overwrites these lengths with what it filled in, so they are set anew before each
    // call.
    for (int i = 0; i < size(); ++i) {
        m_headers[i].msg_hdr.msg_name = &m_senders[i];
        m_headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        m_headers[i].msg_hdr.msg_control = m_controls[i].bytes;
        m_headers[i].msg_hdr.msg_controllen = sizeof m_controls[i].bytes;
    }
    const int count = ::recvmmsg(descriptor, m_headers.data(), m_headers.size(), MSG_DONTWAIT, nullptr);
    return count > 0 ? count : 0;
}

quint32 DatagramBatch::destination(int i) const
{
    msghdr *header = const_cast<msghdr *>(&m_headers[i].msg_hdr);
    for (cmsghdr *control = CMSG_FIRSTHDR(header); control; control = CMSG_NXTHDR(header, control)) {
        if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out, since the payload of a control message need not be aligned for
            // in_pktinfo.
            std::memcpy(&info, CMSG_DATA(control), sizeof info);
            return ntohl(info.ipi_addr.s_addr);
        }
    }
    return 0;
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
    header.msg_control = control.bytes;
    header.msg_controllen = sizeof control.bytes;
    cmsghdr *message = CMSG_FIRSTHDR(&header);
    message->cmsg_level = IPPROTO_IP;
    message->cmsg_type = IP_PKTINFO;
    message->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // When sending, ipi_spec_dst is the field that sets the source address; ipi_addr is the one
    // read on receipt.
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(message), &info, sizeof info);
    return ::sendmsg(descriptor, &header, 0);
}

#include "DatagramBatch.h"

DatagramBatch::DatagramBatch(int count, int capacity)
    : m_capacity(capacity)
    , m_buffers(std::size_t(count) * capacity)
    , m_headers(count)
    , m_vectors(count)
    , m_senders(count)
{
    for (int i = 0; i < count; ++i) {
        m_vectors[i] = {m_buffers.data() + i * m_capacity, std::size_t(m_capacity)};
        m_headers[i].msg_hdr.msg_iov = &m_vectors[i];
        m_headers[i].msg_hdr.msg_iovlen = 1;
    }
}

int DatagramBatch::receive(int descriptor)
{
    for (int i = 0; i < size(); ++i) {
        m_headers[i].msg_hdr.msg_name = &m_senders[i];
        m_headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
    const int count = ::recvmmsg(descriptor, m_headers.data(), m_headers.size(), MSG_DONTWAIT, nullptr);
    return count > 0 ? count : 0;
}

/*
 * Packs the replies to a batch end to end in one buffer allocated up front, recording for each
 * where its bytes lie and the request's addresses with their roles swapped.
 */
#include "ReplyBatch.h"

#include <cstring>

ReplyBatch::ReplyBatch(int count, qint64 capacity)
    : m_count(count)
    , m_capacity(capacity)
    , m_buffer(new char[std::size_t(count) * std::size_t(capacity)])
{
    m_replies.reserve(std::size_t(count));
}

bool ReplyBatch::add(const Datagram &request, std::string_view bytes)
{
    if (size() == m_count || qint64(bytes.size()) > m_capacity)
        return false;
    // Always fits: fewer than m_count replies precede it, and none exceeds m_capacity bytes.
    std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
    Reply reply;
    reply.offset = m_used;
    reply.size = qint64(bytes.size());
    reply.to = request.sender;
    reply.port = request.senderPort;
    reply.from = request.destination;
    m_replies.push_back(std::move(reply));
    m_used += qint64(bytes.size());
    return true;
}

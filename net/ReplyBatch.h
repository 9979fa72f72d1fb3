#pragma once

#include "Datagram.h"

#include <QString>

#include <memory>
#include <string_view>
#include <vector>

// The replies to one batch of datagrams, written by whoever answers them
// and then sent together: their bytes side by side in one buffer, each
// with where it goes and the address it leaves from. The buffer is made
// once and never cleared, so that the system lends it memory only as far as
// replies have reached.
class ReplyBatch
{
public:
    struct Reply
    {
        qint64 offset = 0; // in the buffer
        qint64 size = 0;
        quint32 to = 0;    // IPv4, host byte order
        quint16 port = 0;
        quint32 from = 0;  // this host's address it leaves from; 0: the one the system picks
        bool sent = false;
        QString failure;   // why it was not sent, once a send failed
    };

    // Room for count replies of up to capacity bytes each.
    ReplyBatch(int count, qint64 capacity);

    // Forgets the replies, for the next batch.
    void clear() { m_replies.clear(); m_used = 0; }
    // Adds bytes as the reply to request: to its sender, from the address it
    // was sent to. False, and nothing added, when the batch is full or the
    // bytes are longer than a reply may be.
    bool add(const Datagram &request, std::string_view bytes);

    int size() const { return int(m_replies.size()); }
    const Reply &at(int i) const { return m_replies[std::size_t(i)]; }
    const char *data(int i) const { return m_buffer.get() + at(i).offset; }
    std::string_view bytes(int i) const { return {data(i), std::size_t(at(i).size)}; }

    // What the sender says of reply i.
    void setSent(int i) { m_replies[std::size_t(i)].sent = true; }
    void setFailed(int i, const QString &why) { m_replies[std::size_t(i)].failure = why; }

private:
    int m_count;
    qint64 m_capacity;
    std::unique_ptr<char[]> m_buffer; // not initialised: untouched pages cost nothing
    qint64 m_used = 0;
    std::vector<Reply> m_replies;
};

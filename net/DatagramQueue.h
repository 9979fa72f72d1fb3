#pragma once

#include <QByteArray>
#include <QMutex>

#include <deque>
#include <optional>
#include <vector>

// Datagrams that wait for the thread that owns an endpoint, bounded in
// bytes: what comes beyond the limit is dropped on arrival, so that a flood
// cannot take the memory of a window that is busy. One thread pushes (the
// receive thread), another pops (the owner's); the queue tells the first
// when the second must be woken, so that it is woken once, not for each push.
class DatagramQueue
{
public:
    struct Datagram
    {
        QByteArray data;
        quint32 sender = 0; // IPv4, host byte order
        quint16 senderPort = 0;
        quint32 destination = 0;
    };

    // Bytes that may wait; a datagram costs its bytes plus DatagramOverhead.
    qint64 limit() const { return m_limit; }
    void setLimit(qint64 bytes) { m_limit = bytes; }

    // Appends, oldest first, what of batch fits and drops the rest; empties
    // batch. True when the owner is to be woken: the first push that brings
    // something since a pop found the queue empty.
    bool push(std::vector<Datagram> &batch);
    // The oldest datagram; none when the queue is empty, and then the next
    // push wakes the owner again.
    std::optional<Datagram> pop();
    // Drops everything waiting.
    void clear();

    // A queued datagram costs its bytes plus this, so that a flood of empty
    // datagrams is bounded too.
    static constexpr qint64 DatagramOverhead = 64;

private:
    qint64 m_limit = 64 * 1024 * 1024;
    QMutex m_mutex;
    std::deque<Datagram> m_queue;
    qint64 m_queuedBytes = 0;
    bool m_wakeSent = false;
};

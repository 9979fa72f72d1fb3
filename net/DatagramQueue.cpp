/*
 * Hands datagrams from one thread to another under a mutex, with a byte count and a wake flag that
 * change together with the queue.
 */
#include "DatagramQueue.h"

#include <QMutexLocker>

bool DatagramQueue::push(std::vector<Datagram> &batch)
{
    QMutexLocker lock(&m_mutex);
    for (Datagram &datagram : batch) {
        const qint64 cost = datagram.data.size() + DatagramOverhead;
        // Goes on rather than stopping, since a smaller datagram later in the batch may still fit.
        if (m_queuedBytes + cost > m_limit)
            continue;
        m_queuedBytes += cost;
        m_queue.push_back(std::move(datagram));
    }
    batch.clear();
    if (m_wakeSent || m_queue.empty())
        return false;
    m_wakeSent = true;
    return true;
}

std::optional<DatagramQueue::Datagram> DatagramQueue::pop()
{
    QMutexLocker lock(&m_mutex);
    if (m_queue.empty()) {
        // Cleared under the lock, so a push right after this reports a wake.
        m_wakeSent = false;
        return std::nullopt;
    }
    Datagram datagram = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= datagram.data.size() + DatagramOverhead;
    return datagram;
}

void DatagramQueue::clear()
{
    QMutexLocker lock(&m_mutex);
    m_queue.clear();
    m_queuedBytes = 0;
    m_wakeSent = false;
}

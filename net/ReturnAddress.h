#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QObject>

#include <utility>

// Where a thread of one's own hands its result back: to an object, on that
// object's thread. The thread keeps a share of it (a shared_ptr), so it may
// outlive the object; once the object forgets it, or is destroyed, what is
// posted goes nowhere and nothing waits for the thread.
class ReturnAddress
{
public:
    explicit ReturnAddress(QObject *owner) : m_owner(owner) {}

    // Has deliver() run on the owner's thread, unless the owner has forgotten this address.
    template <typename Deliver>
    void post(Deliver deliver)
    {
        QMutexLocker lock(&m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(m_owner, std::move(deliver), Qt::QueuedConnection);
    }

    // Called by the owner: nothing posted from now on reaches it.
    void forget()
    {
        QMutexLocker lock(&m_mutex);
        m_owner = nullptr;
    }

private:
    QMutex m_mutex;
    QObject *m_owner;
};

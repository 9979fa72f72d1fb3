#include "UdpEndpoint.h"

#include <QSemaphore>

UdpEndpoint::UdpEndpoint(QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("UDP receive"));
}

UdpEndpoint::~UdpEndpoint()
{
    close();
}

void UdpEndpoint::setExpectedShape(char firstByte, qint64 shortest, qint64 longest)
{
    m_expectedShape = Shape{firstByte, shortest, longest};
}

bool UdpEndpoint::open(const QHostAddress &address, quint16 port)
{
    if (isOpen())
        return true;
    m_errorString.clear();
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        m_errorString = tr("Not an IPv4 address: %1").arg(address.toString());
        return false;
    }
    // Bound here, before any thread starts, so that a failure leaves nothing behind.
    // One byte more than is handed over, so that a longer datagram shows as such.
    std::unique_ptr<UdpSocketEngine> engine = UdpSocketEngine::bind(address, port, qint64(m_bufferSize) + 1,
                                                                     &m_errorString);
    if (!engine)
        return false;
    if (m_expectedShape)
        engine->keepOnly(m_expectedShape->firstByte, m_expectedShape->shortest, m_expectedShape->longest);
    if (m_reportsUnreachable) {
        engine->reportUnreachable();
        connect(engine.get(), &UdpSocketEngine::unreachable, this,
                [this](quint32 peer, quint16 peerPort) { emit unreachable(QHostAddress(peer), peerPort); });
    }
    m_sink = [this](const Datagram &datagram) {
        if (datagram.size > m_bufferSize)
            ++m_oversized;
        else if (m_receiver)
            m_receiver(datagram);
    };
    m_localPort = engine->localPort();

    m_engine = engine.release();
    m_engine->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    connect(m_engine, &UdpSocketEngine::readable, m_engine, [this] { drain(); });
    m_thread.start();
    // Returns once the thread's event loop runs: made later, it might find
    // no descriptor left for its wake-up, and GLib ends the process then.
    QSemaphore running;
    QMetaObject::invokeMethod(m_engine, [&running] { running.release(); }, Qt::QueuedConnection);
    running.acquire();
    return true;
}

void UdpEndpoint::close()
{
    if (!isOpen())
        return;
    m_thread.requestInterruption();
    m_thread.quit();
    m_thread.wait();
    m_engine = nullptr; // deleted as its thread ended
    m_localPort = 0;
}

bool UdpEndpoint::send(quint32 to, quint16 port, QByteArrayView data, quint32 from, QString *error) const
{
    if (!isOpen()) {
        if (error)
            *error = tr("The UDP endpoint is not open");
        return false;
    }
    // Written from this thread: the receive thread may be busy draining a
    // flood, and a send must not wait for it.
    const qint64 sent = m_engine->send(to, port, from, data.data(), data.size());
    if (sent == data.size())
        return true;
    if (error)
        *error = sent < 0 ? qt_error_string() : tr("The datagram was not sent whole");
    return false;
}

// Runs in the receive thread: reads every waiting datagram, a batch per
// system call where the system can.
void UdpEndpoint::drain()
{
    do {
        if (m_thread.isInterruptionRequested())
            return;
    } while (m_engine->read(m_sink));
    if (m_drained)
        m_drained();
}

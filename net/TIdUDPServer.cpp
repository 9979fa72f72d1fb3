#include "TIdUDPServer.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

// How long one turn of the owner's event loop may spend handing datagrams
// over, so that input and painting are served between turns.
constexpr qint64 DispatchBudgetMs = 4;

// A queued datagram costs its bytes plus this, so that a flood of empty
// datagrams is bounded too.
constexpr qint64 DatagramOverhead = 64;

// Datagrams read and admitted before they are queued together: one lock for many.
constexpr std::size_t QueueBatch = 64;

} // namespace

TIdUDPServer::TIdUDPServer(QObject *parent)
    : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("UDP receive"));
    m_dispatchTimer.setSingleShot(true);
    m_dispatchTimer.setInterval(0);
    connect(&m_dispatchTimer, &QTimer::timeout, this, &TIdUDPServer::dispatch);
}

TIdUDPServer::~TIdUDPServer()
{
    close();
}

void TIdUDPServer::setExpectedShape(char firstByte, qint64 shortest, qint64 longest)
{
    m_expectedShape = Shape{firstByte, shortest, longest};
}

bool TIdUDPServer::open(const QHostAddress &address, quint16 port)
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
                [this](quint32 peer, quint16 peerPort) { emit Unreachable(QHostAddress(peer), peerPort); });
    }
    m_admit = [this](const UdpSocketEngine::Datagram &datagram) { admit(datagram); };
    m_localPort = engine->localPort();

    m_engine = engine.release();
    m_engine->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_engine, &QObject::deleteLater);
    connect(m_engine, &UdpSocketEngine::readable, m_engine, [this] { drain(); });
    m_thread.start();
    return true;
}

void TIdUDPServer::close()
{
    if (!isOpen())
        return;
    m_hostLookup.forgetPending();
    m_thread.requestInterruption();
    m_thread.quit();
    m_thread.wait();
    m_engine = nullptr; // deleted as its thread ended
    m_accepted.clear();
    m_localPort = 0;
    m_dispatchTimer.stop();
    QMutexLocker lock(&m_queueMutex);
    m_peers.clear();
    m_queue.clear();
    m_queuedBytes = 0;
    m_dispatchScheduled = false;
}

quint64 TIdUDPServer::droppedCount() const
{
    QMutexLocker lock(&m_queueMutex);
    return m_dropped;
}

bool TIdUDPServer::send(const QString &host, quint16 port, const QByteArray &data)
{
    const QHostAddress address = HostLookup::resolve(host);
    if (address.isNull()) {
        m_errorString = tr("Host not found: %1").arg(host);
        return false;
    }
    return send(address, port, data);
}

bool TIdUDPServer::send(const QHostAddress &address, quint16 port, const QByteArray &data,
                        const QHostAddress &from)
{
    if (!isOpen()) {
        m_errorString = tr("The UDP endpoint is not open");
        return false;
    }
    if (m_repliesOnly) {
        // Admitted before the datagram leaves, so that no reply can come first.
        QMutexLocker lock(&m_queueMutex);
        m_peers.insert(peerKey(address.toIPv4Address(), port));
    }
    // Written from this thread: the receive thread may be busy draining a
    // flood, and a send must not wait for it.
    const quint32 source = from.isNull() ? 0 : from.toIPv4Address();
    const qint64 sent = m_engine->send(address.toIPv4Address(), port, source, data.constData(), data.size());
    if (sent != data.size()) {
        m_errorString = sent < 0 ? qt_error_string() : tr("The datagram was not sent whole");
        return false;
    }
    return true;
}

void TIdUDPServer::sendWhenResolved(const QString &host, quint16 port, const QByteArray &data)
{
    if (!isOpen())
        return;
    m_hostLookup.lookUp(host, [this, port, data](const QHostAddress &address) { send(address, port, data); });
}

quint64 TIdUDPServer::peerKey(quint32 address, quint16 port)
{
    return quint64(address) << 16 | port;
}

// Runs in the receive thread: reads every waiting datagram, a batch per
// system call where the system can, and queues what is admitted.
void TIdUDPServer::drain()
{
    while (!m_thread.isInterruptionRequested()) {
        const bool more = m_engine->read(m_admit);
        if (!more || m_accepted.size() >= QueueBatch)
            enqueue();
        if (!more)
            return;
    }
}

void TIdUDPServer::admit(const UdpSocketEngine::Datagram &datagram)
{
    if (datagram.size > m_bufferSize) {
        ++m_oversized;
        return;
    }
    if (m_repliesOnly) {
        QMutexLocker lock(&m_queueMutex);
        if (!m_peers.contains(peerKey(datagram.sender, datagram.senderPort)))
            return;
    }
    if (m_arrivalHandler
        && !m_arrivalHandler(datagram.data, datagram.size, datagram.sender, datagram.senderPort,
                             datagram.destination))
        return;
    m_accepted.push_back({QByteArray(datagram.data, datagram.size), datagram.sender, datagram.senderPort,
                          datagram.destination});
}

void TIdUDPServer::enqueue()
{
    if (m_accepted.empty())
        return;
    QMutexLocker lock(&m_queueMutex);
    for (Datagram &datagram : m_accepted) {
        const qint64 cost = datagram.data.size() + DatagramOverhead;
        if (m_queuedBytes + cost > m_queueLimit) {
            ++m_dropped;
            continue;
        }
        m_queuedBytes += cost;
        m_queue.push_back(std::move(datagram));
    }
    m_accepted.clear();
    if (!m_dispatchScheduled) {
        m_dispatchScheduled = true;
        QMetaObject::invokeMethod(this, &TIdUDPServer::dispatch, Qt::QueuedConnection);
    }
}

// Runs in the owner's thread: hands queued datagrams over, oldest first,
// until the queue is empty or this turn's budget is spent.
void TIdUDPServer::dispatch()
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Datagram datagram;
        {
            QMutexLocker lock(&m_queueMutex);
            if (m_queue.empty()) {
                m_dispatchScheduled = false;
                return;
            }
            datagram = std::move(m_queue.front());
            m_queue.pop_front();
            m_queuedBytes -= datagram.data.size() + DatagramOverhead;
        }
        emit UDPRead(datagram.data, QHostAddress(datagram.sender), datagram.senderPort,
                     QHostAddress(datagram.destination));
        if (clock.elapsed() >= DispatchBudgetMs) {
            m_dispatchTimer.start();
            return;
        }
    }
}

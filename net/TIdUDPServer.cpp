#include "TIdUDPServer.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {

// How long one turn of the owner's event loop may spend handing datagrams
// over, so that input and painting are served between turns.
constexpr qint64 DispatchBudgetMs = 4;

// Datagrams read and admitted before they are queued together: one lock for many.
constexpr std::size_t QueueBatch = 64;

} // namespace

TIdUDPServer::TIdUDPServer(QObject *parent)
    : QObject(parent)
{
    m_dispatchTimer.setSingleShot(true);
    m_dispatchTimer.setInterval(0);
    connect(&m_dispatchTimer, &QTimer::timeout, this, &TIdUDPServer::dispatch);
    connect(&m_endpoint, &UdpEndpoint::unreachable, this, &TIdUDPServer::Unreachable);
    m_endpoint.setReceiver([this](const UdpEndpoint::Datagram &datagram) { admit(datagram); });
    m_endpoint.setDrained([this] { enqueue(); });
}

TIdUDPServer::~TIdUDPServer()
{
    close();
}

bool TIdUDPServer::open(const QHostAddress &address, quint16 port)
{
    if (m_endpoint.open(address, port))
        return true;
    m_errorString = m_endpoint.errorString();
    return false;
}

void TIdUDPServer::close()
{
    if (!isOpen())
        return;
    m_hostLookup.forgetPending();
    m_endpoint.close();
    m_accepted.clear();
    m_dispatchTimer.stop();
    m_queue.clear();
    QMutexLocker lock(&m_peersMutex);
    m_peers.clear();
}

bool TIdUDPServer::send(const QHostAddress &address, quint16 port, const QByteArray &data)
{
    if (m_repliesOnly && isOpen()) {
        // Admitted before the datagram leaves, so that no reply can come first.
        QMutexLocker lock(&m_peersMutex);
        m_peers.insert(peerKey(address.toIPv4Address(), port));
    }
    return m_endpoint.send(address.toIPv4Address(), port, data, 0, &m_errorString);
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

bool TIdUDPServer::isPeer(quint32 address, quint16 port) const
{
    QMutexLocker lock(&m_peersMutex);
    return m_peers.contains(peerKey(address, port));
}

// Runs in the receive thread for each datagram that fits.
void TIdUDPServer::admit(const UdpEndpoint::Datagram &datagram)
{
    if (m_repliesOnly && !isPeer(datagram.sender, datagram.senderPort))
        return;
    m_accepted.push_back({QByteArray(datagram.data, datagram.size), datagram.sender, datagram.senderPort,
                          datagram.destination});
    // A flood is handed on as it is read, not only once it ends.
    if (m_accepted.size() >= QueueBatch)
        enqueue();
}

// Runs in the receive thread.
void TIdUDPServer::enqueue()
{
    if (m_accepted.empty())
        return;
    if (m_queue.push(m_accepted))
        QMetaObject::invokeMethod(this, &TIdUDPServer::dispatch, Qt::QueuedConnection);
}

// Runs in the owner's thread: hands queued datagrams over, oldest first,
// until the queue is empty or this turn's budget is spent.
void TIdUDPServer::dispatch()
{
    QElapsedTimer clock;
    clock.start();
    while (std::optional<DatagramQueue::Datagram> datagram = m_queue.pop()) {
        emit UDPRead(datagram->data, QHostAddress(datagram->sender), datagram->senderPort,
                     QHostAddress(datagram->destination));
        if (clock.elapsed() >= DispatchBudgetMs) {
            m_dispatchTimer.start();
            return;
        }
    }
}

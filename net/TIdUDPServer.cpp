#include "TIdUDPServer.h"

#if KESTRANO_BATCHED_UDP
#include "DatagramBatch.h"
#endif

#include <QElapsedTimer>
#include <QHostInfo>
#include <QMutexLocker>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// How long one turn of the owner's event loop may spend handing datagrams
// over, so that input and painting are served between turns.
constexpr qint64 DispatchBudgetMs = 4;

// A queued datagram costs its bytes plus this, so that a flood of empty
// datagrams is bounded too.
constexpr qint64 DatagramOverhead = 64;

// Datagrams read by one system call.
constexpr int BatchSize = 64;

// Asked of the system so that a burst fits while the receive thread is not
// scheduled; the system may grant less.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;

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

bool TIdUDPServer::open(const QHostAddress &address, quint16 port)
{
    if (isOpen())
        return true;
    m_errorString.clear();
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        m_errorString = tr("Not an IPv4 address: %1").arg(address.toString());
        return false;
    }
#if KESTRANO_BATCHED_UDP
    m_batch = std::make_unique<DatagramBatch>(BatchSize, m_bufferSize + 1);
#else
    m_readBuffer.resize(m_bufferSize + 1);
#endif
    // Bound here, before any thread starts, so that a failure leaves nothing behind.
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(address, port)) {
        m_errorString = socket->errorString();
        return false;
    }
    // The socket layer switches broadcasting on for UDP; this endpoint never broadcasts.
    m_descriptor = socket->socketDescriptor();
#if KESTRANO_BATCHED_UDP
    DatagramBatch::enableDestinations(int(m_descriptor));
#endif
    const int off = 0;
    ::setsockopt(m_descriptor, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&off),
                 sizeof off);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                            QVariant(ReceiveBufferBytes));
    m_localPort = socket->localPort();
    m_lookupTarget = std::make_shared<LookupTarget>();
    m_lookupTarget->endpoint = this;

    m_socket = socket.release();
    m_socket->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_socket, &QObject::deleteLater);
    connect(m_socket, &QUdpSocket::readyRead, m_socket, [this] { drain(); });
    m_thread.start();
    return true;
}

void TIdUDPServer::close()
{
    if (!isOpen())
        return;
    {
        QMutexLocker lock(&m_lookupTarget->mutex);
        m_lookupTarget->endpoint = nullptr;
    }
    m_lookupTarget.reset();
    m_thread.requestInterruption();
    m_thread.quit();
    m_thread.wait();
    m_socket = nullptr;
    m_descriptor = -1;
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
    const QHostAddress address = resolve(host);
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
    // Written to the descriptor from this thread: the receive thread may be
    // busy draining a flood, and a send must not wait for it.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    to.sin_port = htons(port);
#if KESTRANO_BATCHED_UDP
    const auto sent = from.isNull() || from == QHostAddress(QHostAddress::AnyIPv4)
        ? ::sendto(m_descriptor, data.constData(), data.size(), 0,
                   reinterpret_cast<const sockaddr *>(&to), sizeof to)
        : DatagramBatch::sendFrom(int(m_descriptor), to, from.toIPv4Address(), data.constData(),
                                  data.size());
#else
    // Without the batched path's IP_PKTINFO, the system picks the source address.
    Q_UNUSED(from);
    const auto sent = ::sendto(m_descriptor, data.constData(), int(data.size()), 0,
                               reinterpret_cast<const sockaddr *>(&to), sizeof to);
#endif
    if (sent != data.size()) {
        m_errorString = sent < 0 ? qt_error_string() : tr("The datagram was not sent whole");
        return false;
    }
    return true;
}

void TIdUDPServer::sendWhenResolved(const QString &host, quint16 port, const QByteArray &data)
{
    if (const QHostAddress literal = literalAddress(host); !literal.isNull()) {
        send(literal, port, data);
        return;
    }
    if (!isOpen())
        return;
    // A detached thread, so that neither the window nor the program's end
    // waits for a lookup that does not answer.
    std::thread([target = m_lookupTarget, lookup = m_hostLookup, host, port, data] {
        const QHostAddress address = lookup(host);
        if (address.isNull())
            return;
        QMutexLocker lock(&target->mutex);
        if (TIdUDPServer *endpoint = target->endpoint) {
            QMetaObject::invokeMethod(endpoint, [endpoint, address, port, data] {
                endpoint->send(address, port, data);
            }, Qt::QueuedConnection);
        }
    }).detach();
}

QHostAddress TIdUDPServer::resolve(const QString &host)
{
    const QHostAddress literal = literalAddress(host);
    return literal.isNull() ? lookupHost(host) : literal;
}

QHostAddress TIdUDPServer::literalAddress(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress literal;
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol)
        return literal;
    return {};
}

QHostAddress TIdUDPServer::lookupHost(const QString &host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    }
    return {};
}

quint64 TIdUDPServer::peerKey(quint32 address, quint16 port)
{
    return quint64(address) << 16 | port;
}

// Runs in the receive thread: reads every pending datagram (a batch per
// system call where the system can) and queues it.
void TIdUDPServer::drain()
{
    std::vector<Datagram> accepted;
    while (!m_thread.isInterruptionRequested()) {
        if (receiveBatch(accepted)) {
            enqueue(accepted);
            continue;
        }
        // The socket reports new datagrams only after a read of its own; this
        // one also picks up a datagram that came after the batch.
        const bool read = readOne(accepted);
        if (!read || accepted.size() >= std::size_t(BatchSize))
            enqueue(accepted);
        if (!read)
            return;
    }
}

// Reads one datagram through the socket; false when none is pending.
bool TIdUDPServer::readOne(std::vector<Datagram> &accepted)
{
#if KESTRANO_BATCHED_UDP
    // Read once a drain: worth the datagram's destination address.
    const QNetworkDatagram datagram = m_socket->receiveDatagram(m_bufferSize + 1);
    if (!datagram.isValid())
        return false;
    admit(accepted, datagram.data().constData(), datagram.data().size(),
          datagram.senderAddress().toIPv4Address(), quint16(datagram.senderPort()),
          datagram.destinationAddress().toIPv4Address());
#else
    // Read for every datagram: into the endpoint's buffer, allocating nothing.
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 size = m_socket->readDatagram(m_readBuffer.data(), m_readBuffer.size(), &sender, &senderPort);
    if (size < 0)
        return false;
    admit(accepted, m_readBuffer.constData(), size, sender.toIPv4Address(), senderPort, 0);
#endif
    return true;
}

// Reads what is pending with one system call, up to a batch; whether the
// batch was full, so that more may wait. Without batched reads, reads nothing.
bool TIdUDPServer::receiveBatch(std::vector<Datagram> &accepted)
{
#if KESTRANO_BATCHED_UDP
    const int count = m_batch->receive(int(m_descriptor));
    for (int i = 0; i < count; ++i)
        admit(accepted, m_batch->data(i), m_batch->length(i), m_batch->sender(i),
              m_batch->senderPort(i), m_batch->destination(i));
    return count == m_batch->size();
#else
    Q_UNUSED(accepted);
    return false;
#endif
}

void TIdUDPServer::admit(std::vector<Datagram> &accepted, const char *data, qint64 size,
                          quint32 sender, quint16 senderPort, quint32 destination)
{
    if (size > m_bufferSize) {
        ++m_oversized;
        return;
    }
    if (m_repliesOnly) {
        QMutexLocker lock(&m_queueMutex);
        if (!m_peers.contains(peerKey(sender, senderPort)))
            return;
    }
    if (m_arrivalHandler && !m_arrivalHandler(data, size, sender, senderPort, destination))
        return;
    accepted.push_back({QByteArray(data, size), sender, senderPort, destination});
}

void TIdUDPServer::enqueue(std::vector<Datagram> &datagrams)
{
    if (datagrams.empty())
        return;
    QMutexLocker lock(&m_queueMutex);
    for (Datagram &datagram : datagrams) {
        const qint64 cost = datagram.data.size() + DatagramOverhead;
        if (m_queuedBytes + cost > m_queueLimit) {
            ++m_dropped;
            continue;
        }
        m_queuedBytes += cost;
        m_queue.push_back(std::move(datagram));
    }
    datagrams.clear();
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

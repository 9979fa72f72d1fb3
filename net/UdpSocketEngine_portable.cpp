#include "UdpSocketEngine.h"

#include "PortUnreachable.h"
#include "SocketAddress.h"

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QUdpSocket>
#include <QVariant>

#include <atomic>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#endif

namespace {

// Asked of the system so that a burst fits while the receive thread is not
// scheduled; the system may grant less.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;

} // namespace

struct UdpSocketEngine::Private
{
    QUdpSocket *socket = nullptr; // a child of the engine
    QByteArray buffer;            // every datagram is read into it: nothing is allocated per datagram
    bool reportsUnreachable = false;
    // The last peer sent to, address and port packed, written from any
    // sending thread: where nothing listens when the system says only that
    // it was somewhere.
    std::atomic<quint64> lastPeer{0};
};

std::unique_ptr<UdpSocketEngine> UdpSocketEngine::bind(const QHostAddress &address, quint16 port, qint64 capacity,
                                                        QString *error)
{
    auto p = std::make_unique<Private>();
    p->buffer = QByteArray(capacity, Qt::Uninitialized);
    std::unique_ptr<UdpSocketEngine> engine(new UdpSocketEngine(std::move(p)));
    QUdpSocket *socket = engine->d->socket;
    // A datagram socket goes through no proxy: asking the system for one
    // would only start a thread of Qt's to look it up.
    socket->setProxy(QNetworkProxy::NoProxy);
    if (!socket->bind(address, port)) {
        *error = socket->errorString();
        return nullptr;
    }
    // The socket layer switches broadcasting on for UDP; this engine never broadcasts.
    const int off = 0;
    ::setsockopt(socket->socketDescriptor(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&off),
                 sizeof off);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
    return engine;
}

UdpSocketEngine::UdpSocketEngine(std::unique_ptr<Private> p)
    : d(std::move(p))
{
    // A child, so that it moves to the engine's thread with it.
    d->socket = new QUdpSocket(this);
    connect(d->socket, &QUdpSocket::readyRead, this, &UdpSocketEngine::readable);
}

UdpSocketEngine::~UdpSocketEngine() = default;

quint16 UdpSocketEngine::localPort() const
{
    return d->socket->localPort();
}

// One datagram a call: a read through the socket also lets it report the next.
bool UdpSocketEngine::read(const Sink &sink)
{
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 size = d->socket->readDatagram(d->buffer.data(), d->buffer.size(), &sender, &senderPort);
    if (size < 0) {
        // A refusal comes as a failed read, in the place of a datagram.
        if (!d->reportsUnreachable || d->socket->error() != QAbstractSocket::ConnectionRefusedError)
            return false;
        const quint64 peer = d->lastPeer.load(std::memory_order_relaxed);
        emit unreachable(quint32(peer >> 16), quint16(peer));
        return true;
    }
    sink({d->buffer.constData(), size, sender.toIPv4Address(), senderPort, 0});
    return true;
}

qint64 UdpSocketEngine::send(quint32 to, quint16 port, quint32, const char *data, qint64 size) const
{
    // The system picks the address a datagram leaves from.
    d->lastPeer.store(quint64(to) << 16 | port, std::memory_order_relaxed);
    const sockaddr_in address = socketAddress(to, port);
    return ::sendto(d->socket->socketDescriptor(), data, int(size), 0, reinterpret_cast<const sockaddr *>(&address),
                    sizeof address);
}

bool UdpSocketEngine::keepOnly(char, qint64, qint64)
{
    return false;
}

bool UdpSocketEngine::reportUnreachable()
{
    d->reportsUnreachable = PortUnreachable::report(d->socket->socketDescriptor());
    return d->reportsUnreachable;
}

#include "UdpSocketEngine.h"

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>
#include <QVariant>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// Asked of the system so that a burst fits while the receive thread is not
// scheduled; the system may grant less.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;

} // namespace

struct UdpSocketEngine::Private
{
    QUdpSocket &socket;
    qintptr descriptor;
    QByteArray buffer; // every datagram is read into it: nothing is allocated per datagram
};

UdpSocketEngine::UdpSocketEngine(QUdpSocket &socket, qint64 capacity)
    : d(new Private{socket, socket.socketDescriptor(), QByteArray(capacity, Qt::Uninitialized)})
{
    // The socket layer switches broadcasting on for UDP; this engine never broadcasts.
    const int off = 0;
    ::setsockopt(d->descriptor, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char *>(&off), sizeof off);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
}

UdpSocketEngine::~UdpSocketEngine() = default;

bool UdpSocketEngine::readBatch(const Sink &)
{
    return false;
}

bool UdpSocketEngine::readOne(const Sink &sink)
{
    QHostAddress sender;
    quint16 senderPort = 0;
    const qint64 size = d->socket.readDatagram(d->buffer.data(), d->buffer.size(), &sender, &senderPort);
    if (size < 0)
        return false;
    sink({d->buffer.constData(), size, sender.toIPv4Address(), senderPort, 0});
    return true;
}

qint64 UdpSocketEngine::send(quint32 to, quint16 port, quint32, const char *data, qint64 size) const
{
    // The system picks the address a datagram leaves from.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(to);
    address.sin_port = htons(port);
    return ::sendto(d->descriptor, data, int(size), 0, reinterpret_cast<const sockaddr *>(&address),
                    sizeof address);
}

bool UdpSocketEngine::keepOnly(char, qint64, qint64)
{
    return false;
}

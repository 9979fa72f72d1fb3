#include "UdpSocketEngine.h"

#include "DatagramBatch.h"
#include "SocketAddress.h"
#include "SocketFilter.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Datagrams read by one system call.
constexpr int BatchSize = 64;

// Asked of the system so that a burst fits while the receive thread is not
// scheduled; the system may grant less.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Reads the socket's queue of ICMP errors, and reports each port that
// nothing listens on.
void readErrors(int descriptor, UdpSocketEngine &engine)
{
    for (;;) {
        sockaddr_in offender{};
        // Room for the error and the offender's address, and for the
        // destination (IP_PKTINFO) that comes with every message here.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))
                                      + CMSG_SPACE(sizeof(in_pktinfo))];
        char payload[1];
        iovec vector{payload, sizeof payload};
        msghdr header{};
        header.msg_name = &offender;
        header.msg_namelen = sizeof offender;
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (::recvmsg(descriptor, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
        for (cmsghdr *message = CMSG_FIRSTHDR(&header); message; message = CMSG_NXTHDR(&header, message)) {
            if (message->cmsg_level != IPPROTO_IP || message->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(message), sizeof error);
            if (error.ee_origin == SO_EE_ORIGIN_ICMP && error.ee_type == ICMP_DEST_UNREACH
                && error.ee_code == ICMP_PORT_UNREACH)
                emit engine.unreachable(ntohl(offender.sin_addr.s_addr), ntohs(offender.sin_port));
        }
    }
}

} // namespace

// The socket is read here, not through QUdpSocket, whose notifier would ask
// for a read of its own (a system call more) before it reports the next
// datagram; this one reports whenever one waits.
struct UdpSocketEngine::Private
{
    int descriptor;
    quint16 port;
    DatagramBatch batch;
    QSocketNotifier *notifier = nullptr;

    ~Private() { ::close(descriptor); }
};

std::unique_ptr<UdpSocketEngine> UdpSocketEngine::bind(const QHostAddress &address, quint16 port, qint64 capacity,
                                                        QString *error)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        *error = systemError();
        return nullptr;
    }
    // A service may start before its address is configured (DHCP, a VPN):
    // bound anyway, it answers once the address comes, and no boot has to
    // wait for the network.
    const int freeBind = 1;
    ::setsockopt(descriptor, IPPROTO_IP, IP_FREEBIND, &freeBind, sizeof freeBind);
    sockaddr_in local = socketAddress(address.toIPv4Address(), port);
    socklen_t length = sizeof local;
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        *error = systemError();
        ::close(descriptor);
        return nullptr;
    }
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
    DatagramBatch::enableDestinations(descriptor);
    std::unique_ptr<Private> d(new Private{descriptor, ntohs(local.sin_port), DatagramBatch(BatchSize, int(capacity))});
    return std::unique_ptr<UdpSocketEngine>(new UdpSocketEngine(std::move(d)));
}

UdpSocketEngine::UdpSocketEngine(std::unique_ptr<Private> p)
    : d(std::move(p))
{
    // A child, so that it moves to the engine's thread with it.
    d->notifier = new QSocketNotifier(d->descriptor, QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &UdpSocketEngine::readable);
}

UdpSocketEngine::~UdpSocketEngine()
{
    delete d->notifier; // before its descriptor is closed
}

quint16 UdpSocketEngine::localPort() const
{
    return d->port;
}

bool UdpSocketEngine::read(const Sink &sink)
{
    const int count = d->batch.receive(d->descriptor);
    if (count == 0)
        readErrors(d->descriptor, *this); // an error waiting makes the socket readable too, and stays until read
    for (int i = 0; i < count; ++i)
        sink({d->batch.data(i), d->batch.length(i), d->batch.sender(i), d->batch.senderPort(i),
              d->batch.destination(i)});
    return count == d->batch.size();
}

qint64 UdpSocketEngine::send(quint32 to, quint16 port, quint32 from, const char *data, qint64 size) const
{
    const sockaddr_in address = socketAddress(to, port);
    if (from == 0)
        return ::sendto(d->descriptor, data, std::size_t(size), 0, reinterpret_cast<const sockaddr *>(&address),
                        sizeof address);
    return DatagramBatch::sendFrom(d->descriptor, address, from, data, size);
}

// ICMP errors are queued with the address they concern, so that a sender
// learns which peer has nothing listening.
bool UdpSocketEngine::reportUnreachable()
{
    const int on = 1;
    return ::setsockopt(d->descriptor, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

bool UdpSocketEngine::keepOnly(char firstByte, qint64 shortest, qint64 longest)
{
    return SocketFilter::keepOnly(d->descriptor, firstByte, shortest, longest);
}

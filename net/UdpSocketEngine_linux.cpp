#include "UdpSocketEngine.h"

#include "DatagramBatch.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Datagrams read by one system call.
constexpr int BatchSize = 64;

// Asked of the system so that a burst fits while the receive thread is not
// scheduled; the system may grant less.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;

// Where a socket filter finds the payload of a UDP datagram: after its 8-byte header.
constexpr quint32 UdpHeaderSize = 8;

} // namespace

struct UdpSocketEngine::Private
{
    QUdpSocket &socket;
    int descriptor;
    qint64 capacity;
    DatagramBatch batch;
};

UdpSocketEngine::UdpSocketEngine(QUdpSocket &socket, qint64 capacity)
    : d(new Private{socket, int(socket.socketDescriptor()), capacity, DatagramBatch(BatchSize, int(capacity))})
{
    // The socket layer switches broadcasting on for UDP; this engine never broadcasts.
    const int off = 0;
    ::setsockopt(d->descriptor, SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
    DatagramBatch::enableDestinations(d->descriptor);
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
}

UdpSocketEngine::~UdpSocketEngine() = default;

bool UdpSocketEngine::readBatch(const Sink &sink)
{
    const int count = d->batch.receive(d->descriptor);
    for (int i = 0; i < count; ++i)
        sink({d->batch.data(i), d->batch.length(i), d->batch.sender(i), d->batch.senderPort(i),
              d->batch.destination(i)});
    return count == d->batch.size();
}

bool UdpSocketEngine::readOne(const Sink &sink)
{
    // Read once a drain: worth the datagram's destination address.
    const QNetworkDatagram datagram = d->socket.receiveDatagram(d->capacity);
    if (!datagram.isValid())
        return false;
    sink({datagram.data().constData(), datagram.data().size(), datagram.senderAddress().toIPv4Address(),
          quint16(datagram.senderPort()), datagram.destinationAddress().toIPv4Address()});
    return true;
}

qint64 UdpSocketEngine::send(quint32 to, quint16 port, quint32 from, const char *data, qint64 size) const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(to);
    address.sin_port = htons(port);
    if (from == 0)
        return ::sendto(d->descriptor, data, std::size_t(size), 0, reinterpret_cast<const sockaddr *>(&address),
                        sizeof address);
    return DatagramBatch::sendFrom(d->descriptor, address, from, data, size);
}

// A classic BPF program: the first payload byte must be firstByte, and the
// whole length (the UDP header with the payload) within the bounds; what
// fails is dropped in the sender's path and never takes room in the queue.
bool UdpSocketEngine::keepOnly(char firstByte, qint64 shortest, qint64 longest)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, quint32(shortest) + UdpHeaderSize, 0, 4),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, quint32(longest) + UdpHeaderSize, 3, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, UdpHeaderSize),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(quint8(firstByte)), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF), // keep the whole datagram
        BPF_STMT(BPF_RET | BPF_K, 0),          // drop it
    };
    const sock_fprog filter{sizeof program / sizeof program[0], program};
    return ::setsockopt(d->descriptor, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

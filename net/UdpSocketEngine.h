#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

class QUdpSocket;

// Reads the datagrams that wait on a bound IPv4 UDP socket, and sends from
// it, as well as this system allows. Each platform has a file of its own,
// which the build picks: UdpSocketEngine_linux.cpp reads a batch a system
// call (recvmmsg), learns the address each datagram was sent to
// (IP_PKTINFO), sends from the address asked for, and has the kernel drop
// datagrams of a shape no one wants (a socket filter);
// UdpSocketEngine_portable.cpp reads one datagram a call through QUdpSocket
// and leaves those choices to the system.
class UdpSocketEngine
{
public:
    struct Datagram
    {
        const char *data = nullptr;
        qint64 size = 0;        // at most the capacity: a longer datagram is cut to it
        quint32 sender = 0;     // IPv4, host byte order
        quint16 senderPort = 0;
        quint32 destination = 0; // this host's address it was sent to; 0 where unknown
    };
    using Sink = std::function<void(const Datagram &)>;

    // For a bound socket, which it prepares (broadcasting off, room for
    // bursts); datagrams are read into buffers of capacity bytes.
    UdpSocketEngine(QUdpSocket &socket, qint64 capacity);
    ~UdpSocketEngine();

    // Reads what one system call can, without waiting, handing each datagram
    // to sink; whether more may be waiting. Reads nothing where the system
    // reads no batches.
    bool readBatch(const Sink &sink);
    // Reads one datagram through the socket, which also lets its notifier
    // report the next arrival; false when none is waiting.
    bool readOne(const Sink &sink);
    // Sends one datagram to `to`:`port` (IPv4, host byte order), leaving from
    // this host's address `from` where the system lets a sender choose (0: any).
    // What the system's send returned: the bytes sent, or -1.
    qint64 send(quint32 to, quint16 port, quint32 from, const char *data, qint64 size) const;
    // Has the system drop, before they are queued, datagrams that do not open
    // with firstByte or whose size lies outside shortest..longest; whether
    // it can. Where it cannot, the reader still gets them.
    bool keepOnly(char firstByte, qint64 shortest, qint64 longest);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#pragma once

#include "Datagram.h"

#include <QObject>

#include <functional>
#include <memory>

class QHostAddress;

// One bound IPv4 UDP socket, read and written as well as this system
// allows. Each platform has a file of its own, which the build picks:
// UdpSocketEngine_linux.cpp owns its socket, reads a batch a system call
// (recvmmsg), learns the address each datagram was sent to (IP_PKTINFO),
// sends from the address asked for, and has the kernel drop datagrams of a
// shape no one wants (a socket filter); UdpSocketEngine_portable.cpp reads
// one datagram a call through QUdpSocket and leaves those choices to the
// system. It reads on the thread it lives in; it sends from any thread.
class UdpSocketEngine : public QObject
{
    Q_OBJECT

public:
    using Datagram = ::Datagram;
    using Sink = std::function<void(const Datagram &)>;

    // A socket bound to address and port (0: one the system picks), with
    // broadcasting off and room for bursts, read into buffers of capacity
    // bytes; null, with the reason in *error, when it cannot be had. The
    // Linux engine binds an address this host does not have yet too
    // (IP_FREEBIND), and receives once the address comes; the portable one
    // refuses it.
    static std::unique_ptr<UdpSocketEngine> bind(const QHostAddress &address, quint16 port, qint64 capacity,
                                                 QString *error);
    ~UdpSocketEngine() override;

    quint16 localPort() const;
    // Reads what waits, as much as one system call gives, without waiting,
    // and hands each datagram to sink; whether more may be waiting.
    bool read(const Sink &sink);
    // Sends one datagram to `to`:`port` (IPv4, host byte order), leaving from
    // this host's address `from` where the system lets a sender choose (0: any).
    // What the system's send returned: the bytes sent, or -1.
    qint64 send(quint32 to, quint16 port, quint32 from, const char *data, qint64 size) const;
    // Has the system drop, before they are queued, datagrams that do not open
    // with firstByte or whose size lies outside shortest..longest; whether
    // it can. Where it cannot, the reader still gets them.
    bool keepOnly(char firstByte, qint64 shortest, qint64 longest);

    // Has the system tell, through unreachable(), of a peer where nothing
    // listens; whether it can.
    bool reportUnreachable();

signals:
    // Datagrams wait to be read; on the engine's thread.
    void readable();
    // The system said that nothing listens at address:port (IPv4, host byte
    // order), where a datagram was sent (an ICMP port unreachable), once
    // reportUnreachable() asked it to. Where the system names no peer
    // (Windows), it is the last one sent to: right for a socket that speaks
    // to one peer at a time. Emitted from read(), on the engine's thread.
    void unreachable(quint32 address, quint16 port);

private:
    struct Private;
    explicit UdpSocketEngine(std::unique_ptr<Private> d);

    std::unique_ptr<Private> d;
};

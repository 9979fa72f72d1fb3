#pragma once

#include "DatagramHandler.h"

#include <QHostAddress>
#include <QString>

#include <memory>
#include <vector>

// IPv4 UDP sockets that share one address and port, each read on a thread
// of its own by a handler of its own: a thread waits for a batch of
// datagrams, hands it to its handler and sends the replies the handler
// wrote together, each from the address its request was sent to. The
// system hands every datagram of one source network to the same socket, so
// that whatever a handler keeps about a network (a budget) lives in one
// thread only; a datagram sent to a broadcast or multicast address, which
// every socket gets, is handed to the first handler only, and answered
// from this host's own address. Each platform has a file of its own:
// UdpSocketGroup_linux.cpp binds a socket a handler with SO_REUSEPORT,
// steers each network by a program on the port's group, reads with
// recvmmsg and sends with sendmmsg; UdpSocketGroup_portable.cpp, where a
// port's sockets cannot be steered so, has one socket (a UdpEndpoint) and
// one handler, and answers a datagram at a time.
class UdpSocketGroup
{
public:
    struct Settings
    {
        // Largest datagram handed over or sent; a longer one read is
        // dropped whole and counted.
        int datagramSize = 16384;
        // Datagrams the system may drop before they are queued, where it
        // can: those that do not open with firstByte or whose size lies
        // outside shortest..longest (longest 0: none is dropped); elsewhere
        // the handlers see them.
        char firstByte = 0;
        qint64 shortest = 0;
        qint64 longest = 0;
        // Leading bits of a source address that name its network: all of a
        // network's datagrams reach one socket.
        int networkPrefix = 32;
    };

    // The most handlers a group may have here (1 where a port's sockets
    // cannot be steered by source), and how many to have when not told: one
    // for each processor this process may run on, within the most.
    static int mostHandlers();
    static int defaultHandlers();

    explicit UdpSocketGroup(const Settings &settings);
    ~UdpSocketGroup();

    // Binds a socket for each handler (from 1 to mostHandlers()) to address
    // and port (0: one the system picks), and starts their threads; handler
    // i is called on thread i only. Fails, with errorString() set, when the
    // port is taken, whether by one socket or by another group.
    bool open(const QHostAddress &address, quint16 port, const std::vector<DatagramHandler *> &handlers);
    // Ends the threads and closes the sockets; once it returns, no handler
    // is called again.
    void close();
    bool isOpen() const;
    quint16 localPort() const;
    QString errorString() const;
    // Datagrams dropped because they were longer than datagramSize, by all the sockets.
    quint64 oversizedCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

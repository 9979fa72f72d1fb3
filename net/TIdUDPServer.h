#pragma once

#include "DatagramQueue.h"
#include "HostLookup.h"
#include "UdpEndpoint.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <vector>

// The UDP component of the window and of kestrano-query: one IPv4 socket
// (a UdpEndpoint) that sends requests and hands each datagram that comes
// back to the thread that owns it, one at a time, in arrival order, through
// UDPRead. Around the endpoint it keeps to replies where asked (only peers
// it has sent to), a bounded queue on the way to the owner's thread, and
// host lookups that never block the owner.
class TIdUDPServer : public QObject
{
    Q_OBJECT

public:
    explicit TIdUDPServer(QObject *parent = nullptr);
    ~TIdUDPServer() override;

    // Bytes that may wait for the owner's thread; what comes beyond is dropped.
    qint64 queueLimit() const { return m_queue.limit(); }
    void setQueueLimit(qint64 bytes) { m_queue.setLimit(bytes); }

    // When set, only datagrams from an address and port that this endpoint
    // has sent to are handed over; all others are dropped on arrival.
    bool repliesOnly() const { return m_repliesOnly; }
    void setRepliesOnly(bool on) { m_repliesOnly = on; }

    // The lookup that sendWhenResolved() runs on a thread of its own;
    // HostLookup::lookupHost() unless set.
    void setHostLookup(HostLookup::Function lookup) { m_hostLookup.setFunction(std::move(lookup)); }

    // When set, Unreachable() tells of a peer where nothing listens, where
    // the system says so (Linux). Takes effect at open().
    void setReportsUnreachable(bool on) { m_endpoint.setReportsUnreachable(on); }

    // Binds the socket (port 0: a port the system chooses) and starts
    // receiving; see UdpEndpoint::open(). The settings above must be made before.
    bool open(const QHostAddress &address = QHostAddress::AnyIPv4, quint16 port = 0);
    // Stops receiving, closes the socket, drops what is queued and forgets
    // pending lookups.
    void close();
    bool isOpen() const { return m_endpoint.isOpen(); }
    quint16 localPort() const { return m_endpoint.localPort(); }
    QString errorString() const { return m_errorString; }

    // Sends data as one datagram from the endpoint's socket, from the
    // calling thread. False, with errorString(), when the datagram was not
    // sent whole.
    bool send(const QHostAddress &address, quint16 port, const QByteArray &data);

    // Sends as send() does, but never blocks: "localhost" and a dotted quad
    // go out at once, any other host once the host lookup answers. A host
    // that does not resolve sends nothing. A lookup still pending when the
    // endpoint closes is forgotten, and nothing waits for it.
    void sendWhenResolved(const QString &host, quint16 port, const QByteArray &data);

signals:
    // The system says nothing listens at address:port, where a datagram went.
    void Unreachable(const QHostAddress &address, quint16 port);
    // destination: the address of this host that the datagram was sent to
    // (for a broadcast, the one of this host that answers it).
    void UDPRead(const QByteArray &data, const QHostAddress &sender, quint16 senderPort,
                 const QHostAddress &destination);

private:
    void admit(const UdpEndpoint::Datagram &datagram);
    void enqueue();
    void dispatch();
    bool isPeer(quint32 address, quint16 port) const;
    static quint64 peerKey(quint32 address, quint16 port);

    bool m_repliesOnly = false;
    HostLookup m_hostLookup;
    QString m_errorString;
    QTimer m_dispatchTimer;

    // The peers that repliesOnly admits: added on the owner's thread,
    // looked up on the receive thread.
    mutable QMutex m_peersMutex;
    QSet<quint64> m_peers;

    std::vector<DatagramQueue::Datagram> m_accepted; // on the receive thread: admitted, not queued yet
    DatagramQueue m_queue;
    // Last, so that it is closed, and its receive thread ended, before
    // anything that thread touches is destroyed.
    UdpEndpoint m_endpoint;
};

#pragma once

#include "HostLookup.h"
#include "UdpSocketEngine.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One IPv4 UDP socket that both sends and receives. A receive thread of its
// own drains the socket as fast as datagrams arrive and queues them; the
// thread that owns the endpoint gets them one at a time, in arrival order,
// through UDPRead.
class TIdUDPServer : public QObject
{
    Q_OBJECT

public:
    explicit TIdUDPServer(QObject *parent = nullptr);
    ~TIdUDPServer() override;

    // Largest datagram handed over; a longer one is dropped whole.
    int bufferSize() const { return m_bufferSize; }
    void setBufferSize(int bytes) { m_bufferSize = bytes; }

    // Bytes that may wait for the owner's thread; what comes beyond is dropped.
    qint64 queueLimit() const { return m_queueLimit; }
    void setQueueLimit(qint64 bytes) { m_queueLimit = bytes; }

    // When set, only datagrams from an address and port that this endpoint
    // has sent to are handed over; all others are dropped on arrival.
    bool repliesOnly() const { return m_repliesOnly; }
    void setRepliesOnly(bool on) { m_repliesOnly = on; }

    // Runs on the receive thread for each datagram that fits bufferSize(),
    // before anything is queued, so that an owner can refuse or answer it
    // where it arrives; addresses are IPv4 in host byte order. Returns
    // whether the datagram is still handed over through UDPRead. It runs on
    // that thread only, so what it touches must be safe to use from there.
    using ArrivalHandler = std::function<bool(const char *data, qint64 size, quint32 sender,
                                              quint16 senderPort, quint32 destination)>;
    void setArrivalHandler(ArrivalHandler handler) { m_arrivalHandler = std::move(handler); }

    // The lookup that sendWhenResolved() runs on a thread of its own;
    // HostLookup::lookupHost() unless set.
    void setHostLookup(HostLookup::Function lookup) { m_hostLookup.setFunction(std::move(lookup)); }

    // When set, Unreachable() tells of a peer where nothing listens, where
    // the system says so (Linux). Takes effect at open().
    void setReportsUnreachable(bool on) { m_reportsUnreachable = on; }

    // Has the system drop, before they are queued, datagrams that do not
    // open with firstByte or whose size lies outside shortest..longest, where
    // it can (Linux); elsewhere they still arrive, so the arrival handler
    // must check them too. Takes effect at open().
    void setExpectedShape(char firstByte, qint64 shortest, qint64 longest);

    // Binds the socket (port 0: a port the system chooses) with broadcasting
    // off, and starts receiving. The settings above must be made before.
    // Only IPv4 addresses are taken.
    bool open(const QHostAddress &address = QHostAddress::AnyIPv4, quint16 port = 0);
    // Stops the receive thread, closes the socket and drops what is queued.
    void close();
    bool isOpen() const { return m_engine != nullptr; }
    quint16 localPort() const { return m_localPort; }
    QString errorString() const { return m_errorString; }
    // Datagrams dropped because the queue was full.
    quint64 droppedCount() const;
    // Datagrams dropped because they were longer than bufferSize().
    quint64 oversizedCount() const { return m_oversized.load(); }

    // Sends data as one datagram from the endpoint's socket. "localhost" in
    // any letter case is 127.0.0.1, a dotted quad is taken as it is, any
    // other host text is looked up. False, with errorString(), when the host
    // does not resolve or the datagram was not sent whole.
    // Sends from the calling thread, without waiting for the receive thread.
    // With `from`, an address of this host, the datagram leaves from that
    // address (on Linux; elsewhere from the address the system picks), so
    // that a reply comes from where its request went.
    bool send(const QString &host, quint16 port, const QByteArray &data);
    bool send(const QHostAddress &address, quint16 port, const QByteArray &data,
              const QHostAddress &from = {});

    // Sends as send() does, but never blocks: "localhost" and a dotted quad
    // go out at once, any other host once the host lookup answers. A host
    // that does not resolve sends nothing. A lookup still pending when the
    // endpoint closes is forgotten, and nothing waits for it.
    void sendWhenResolved(const QString &host, quint16 port, const QByteArray &data);

signals:
    // The system says nothing listens at address:port, where a datagram went.
    void Unreachable(const QHostAddress &address, quint16 port);
    // destination: the address of this host that the datagram was sent to.
    void UDPRead(const QByteArray &data, const QHostAddress &sender, quint16 senderPort,
                 const QHostAddress &destination);

private:
    struct Shape
    {
        char firstByte = 0;
        qint64 shortest = 0;
        qint64 longest = 0;
    };

    struct Datagram
    {
        QByteArray data;
        quint32 sender = 0; // IPv4, host byte order
        quint16 senderPort = 0;
        quint32 destination = 0;
    };

    void drain();
    void admit(const UdpSocketEngine::Datagram &datagram);
    void enqueue();
    void dispatch();
    static quint64 peerKey(quint32 address, quint16 port);

    int m_bufferSize = 16384;
    qint64 m_queueLimit = 64 * 1024 * 1024;
    bool m_repliesOnly = false;
    bool m_reportsUnreachable = false;
    std::optional<Shape> m_expectedShape;
    HostLookup m_hostLookup;
    ArrivalHandler m_arrivalHandler;
    std::atomic<quint64> m_oversized = 0;

    // Live in m_thread and are touched only there once open, but for sends,
    // which the engine makes from the caller's thread.
    UdpSocketEngine *m_engine = nullptr;
    UdpSocketEngine::Sink m_admit;
    std::vector<Datagram> m_accepted; // read, admitted, not queued yet

    QThread m_thread;
    quint16 m_localPort = 0;
    QString m_errorString;
    QTimer m_dispatchTimer;

    // Guards the queue and the peers that repliesOnly admits.
    mutable QMutex m_queueMutex;
    QSet<quint64> m_peers;
    std::deque<Datagram> m_queue;
    qint64 m_queuedBytes = 0;
    quint64 m_dropped = 0;
    bool m_dispatchScheduled = false;
};

#pragma once

#include "UdpSocketEngine.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

// One bound IPv4 UDP socket, read on a thread of its own: each datagram
// that arrives is handed to a receiver on that thread, where it arrives,
// read in batches where the system can; sends leave from any thread. It
// keeps nothing: what the receiver does not keep is gone. The master
// answers on it; TIdUDPServer builds its queue for a window on it.
class UdpEndpoint : public QObject
{
    Q_OBJECT

public:
    // The bytes are the engine's and valid only during the call; addresses
    // are IPv4 in host byte order.
    using Datagram = UdpSocketEngine::Datagram;
    using Receiver = std::function<void(const Datagram &)>;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    // Largest datagram handed over; a longer one is dropped whole and counted.
    int bufferSize() const { return m_bufferSize; }
    void setBufferSize(int bytes) { m_bufferSize = bytes; }

    // Runs on the receive thread for each datagram that fits bufferSize(),
    // so what it touches must be safe to use from there.
    void setReceiver(Receiver receiver) { m_receiver = std::move(receiver); }
    // Runs on the receive thread each time it has read all that was
    // waiting, so that a receiver that gathers datagrams can hand them on
    // together.
    void setDrained(std::function<void()> drained) { m_drained = std::move(drained); }

    // When set, unreachable() tells of a peer where nothing listens, where
    // the system says so (Linux). Takes effect at open().
    void setReportsUnreachable(bool on) { m_reportsUnreachable = on; }

    // Has the system drop, before they are queued, datagrams that do not
    // open with firstByte or whose size lies outside shortest..longest, where
    // it can (Linux); elsewhere they still arrive, so the receiver must
    // check them too. Takes effect at open().
    void setExpectedShape(char firstByte, qint64 shortest, qint64 longest);

    // Binds the socket (port 0: a port the system chooses) with broadcasting
    // off, and starts receiving: once it returns, the receive thread needs
    // no more descriptors. The settings above must be made before. Only
    // IPv4 addresses are taken.
    bool open(const QHostAddress &address = QHostAddress::AnyIPv4, quint16 port = 0);
    // Stops the receive thread and closes the socket; once it returns, the
    // receiver is not called again.
    void close();
    bool isOpen() const { return m_engine != nullptr; }
    quint16 localPort() const { return m_localPort; }
    // Why open() failed.
    QString errorString() const { return m_errorString; }
    // Datagrams dropped because they were longer than bufferSize().
    quint64 oversizedCount() const { return m_oversized.load(); }

    // Sends data as one datagram to `to`:`port` from the calling thread,
    // without waiting for the receive thread. With `from`, an address of
    // this host, the datagram leaves from that address (on Linux; elsewhere
    // from the address the system picks), so that a reply comes from where
    // its request went. False, with the reason in *error where given, when
    // the endpoint is not open or the datagram was not sent whole.
    bool send(quint32 to, quint16 port, QByteArrayView data, quint32 from = 0, QString *error = nullptr) const;

signals:
    // The system says nothing listens at address:port, where a datagram
    // went; on the endpoint's own thread.
    void unreachable(const QHostAddress &address, quint16 port);

private:
    struct Shape
    {
        char firstByte = 0;
        qint64 shortest = 0;
        qint64 longest = 0;
    };

    void drain();

    int m_bufferSize = 16384;
    bool m_reportsUnreachable = false;
    std::optional<Shape> m_expectedShape;
    Receiver m_receiver;
    std::function<void()> m_drained;
    std::atomic<quint64> m_oversized = 0;

    // Lives in m_thread and is touched only there once open, but for sends,
    // which the engine makes from the caller's thread.
    UdpSocketEngine *m_engine = nullptr;
    UdpSocketEngine::Sink m_sink;

    QThread m_thread;
    quint16 m_localPort = 0;
    QString m_errorString;
};

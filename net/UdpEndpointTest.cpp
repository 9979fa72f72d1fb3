/*
 * Drives a bare UdpEndpoint against a LoopbackPeer. The receiver runs on the endpoint's receive
 * thread, so the tests need no event loop of their own: they block on a semaphore or on the peer's
 * socket until that thread has done its part. What the receiver gathers is compared after close(),
 * which joins the thread.
 */
#include "UdpEndpoint.h"

#include "LoopbackPeer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QTest>

class UdpEndpointTest : public QObject
{
    Q_OBJECT

private slots:
    void sendsFromItsOwnPort();
    void sendOnAClosedEndpointFails();
    void receiverGetsWhatFitsOnTheReceiveThread();
    void repliesFromTheAddressAskedFor_data();
    void repliesFromTheAddressAskedFor();
};

void UdpEndpointTest::sendsFromItsOwnPort()
{
    UdpEndpoint endpoint;
    QVERIFY2(endpoint.open(), qPrintable(endpoint.errorString()));
    LoopbackPeer peer;
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);

    QString error;
    QVERIFY2(endpoint.send(QHostAddress(QHostAddress::LocalHost).toIPv4Address(), peer.port(), request, 0, &error),
             qPrintable(error));

    const QNetworkDatagram received = peer.receive();
    QCOMPARE(received.data(), request);
    QCOMPARE(received.senderPort(), int(endpoint.localPort()));
}

void UdpEndpointTest::sendOnAClosedEndpointFails()
{
    UdpEndpoint endpoint;
    QVERIFY(endpoint.open());
    endpoint.close();
    QString error;
    // Closing has cleared the engine, so send() fails before it reaches a socket and fills in the
    // error text itself.
    QVERIFY(!endpoint.send(QHostAddress(QHostAddress::LocalHost).toIPv4Address(), 27010, "1", 0, &error));
    QVERIFY(!error.isEmpty());
}

void UdpEndpointTest::receiverGetsWhatFitsOnTheReceiveThread()
{
    UdpEndpoint endpoint;
    // Set before open(), which sizes the engine's reads from it: 101 bytes here, one more than
    // fits, so that an overlong datagram can be told from a full one.
    endpoint.setBufferSize(100);
    QMutex mutex;
    QList<QByteArray> received;
    QList<quint16> senderPorts;
    QThread *receiveThread = nullptr;
    QSemaphore arrived;
    endpoint.setReceiver([&](const UdpEndpoint::Datagram &datagram) {
        QMutexLocker lock(&mutex);
        receiveThread = QThread::currentThread();
        received.append(QByteArray(datagram.data, datagram.size));
        senderPorts.append(datagram.senderPort);
        arrived.release();
    });
    QVERIFY(endpoint.open());
    LoopbackPeer peer;

    peer.sendTo(endpoint.localPort(), "junk");
    peer.sendTo(endpoint.localPort(), QByteArray());
    peer.sendTo(endpoint.localPort(), QByteArray(101, '1')); // too long: dropped and counted before the receiver
    peer.sendTo(endpoint.localPort(), QByteArray(100, '1'));

    // Three permits for four datagrams, as the overlong one never reaches the receiver. It was
    // sent before the last, so it has been counted by the time the third permit comes.
    QVERIFY(arrived.tryAcquire(3, 5000));
    endpoint.close(); // the receiver is not called again
    QCOMPARE(received, (QList<QByteArray>{"junk", QByteArray(), QByteArray(100, '1')}));
    QCOMPARE(senderPorts, (QList<quint16>{peer.port(), peer.port(), peer.port()}));
    QCOMPARE(endpoint.oversizedCount(), quint64(1));
    QVERIFY(receiveThread && receiveThread != QThread::currentThread());
}

void UdpEndpointTest::repliesFromTheAddressAskedFor_data()
{
    QTest::addColumn<QString>("askedAt");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.2") << "127.0.0.2";
    QTest::newRow("127.0.0.3") << "127.0.0.3";
}

// As the master answers: on the receive thread, from where the request went.
void UdpEndpointTest::repliesFromTheAddressAskedFor()
{
    QFETCH(QString, askedAt);
#if !KESTRANO_BATCHED_UDP
    if (askedAt != QLatin1String("127.0.0.1"))
        QSKIP("only the batched reads learn where a datagram was sent");
#endif
    UdpEndpoint endpoint;
    endpoint.setReceiver([&](const UdpEndpoint::Datagram &datagram) {
        const QByteArray reply = "re: " + QByteArray(datagram.data, datagram.size);
        // Passing the request's destination as the source matters because the socket is bound to
        // every address; without it the system would pick one, which need not be the one asked.
        endpoint.send(datagram.sender, datagram.senderPort, reply, datagram.destination);
    });
    QVERIFY(endpoint.open(QHostAddress::AnyIPv4));
    LoopbackPeer peer;

    peer.socket.writeDatagram("hello", QHostAddress(askedAt), endpoint.localPort());

    const QNetworkDatagram reply = peer.receive();
    QCOMPARE(reply.data(), QByteArray("re: hello"));
    QCOMPARE(reply.senderAddress(), QHostAddress(askedAt));
    QCOMPARE(reply.senderPort(), int(endpoint.localPort()));
}

QTEST_GUILESS_MAIN(UdpEndpointTest)
#include "UdpEndpointTest.moc"

#include "TIdUDPServer.h"

#include <QDeadlineTimer>
#include <QSemaphore>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// A plain socket on 127.0.0.1 that plays the far side.
class Peer
{
public:
    Peer() { socket.bind(QHostAddress::LocalHost, 0); }

    quint16 port() const { return socket.localPort(); }

    void sendTo(const TIdUDPServer &endpoint, const QByteArray &data)
    {
        QCOMPARE(socket.writeDatagram(data, QHostAddress::LocalHost, endpoint.localPort()),
                 qint64(data.size()));
    }

    QNetworkDatagram receive()
    {
        if (!socket.hasPendingDatagrams())
            socket.waitForReadyRead(5000);
        return socket.receiveDatagram();
    }

    QUdpSocket socket;
};

class TIdUDPServerTest : public QObject
{
    Q_OBJECT

private slots:
    void sendsFromItsOwnPort_data();
    void sendsFromItsOwnPort();
    void unresolvableHostIsAnError();
    void opensIPv4Only_data();
    void opensIPv4Only();
    void sendWhenResolvedDoesNotWaitForTheLookup_data();
    void sendWhenResolvedDoesNotWaitForTheLookup();
    void sendWhenResolvedSendsNothingForAnUnknownHost();
    void closeForgetsPendingLookups();
    void handsOverWholeDatagramsInOrder();
    void repliesOnlyDropsStrangers();
    void arrivalHandlerDecidesOnTheReceiveThread();
    void repliesFromTheAddressAskedFor_data();
    void repliesFromTheAddressAskedFor();
    void fullQueueDropsAndCounts();
    void closeDuringFloodReturns();
};

void TIdUDPServerTest::sendsFromItsOwnPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted quad") << "127.0.0.1";
    QTest::newRow("localhost") << "localhost";
    QTest::newRow("LOCALHOST") << "LOCALHOST";
}

void TIdUDPServerTest::sendsFromItsOwnPort()
{
    QFETCH(QString, host);
    TIdUDPServer endpoint;
    QVERIFY2(endpoint.open(), qPrintable(endpoint.errorString()));
    Peer peer;
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);

    QVERIFY2(endpoint.send(host, peer.port(), request), qPrintable(endpoint.errorString()));

    const QNetworkDatagram received = peer.receive();
    QCOMPARE(received.data(), request);
    QCOMPARE(received.senderPort(), int(endpoint.localPort()));
}

void TIdUDPServerTest::unresolvableHostIsAnError()
{
    TIdUDPServer endpoint;
    QVERIFY(endpoint.open());
    QVERIFY(!endpoint.send(QStringLiteral("no-such-host.invalid"), 27010, "1"));
    QVERIFY(!endpoint.errorString().isEmpty());
}

void TIdUDPServerTest::opensIPv4Only_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::newRow("any, dual stack") << QHostAddress(QHostAddress::Any);
    QTest::newRow("any IPv6") << QHostAddress(QHostAddress::AnyIPv6);
    QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TIdUDPServerTest::opensIPv4Only()
{
    QFETCH(QHostAddress, address);
    TIdUDPServer endpoint;
    QVERIFY(!endpoint.open(address));
    QVERIFY(!endpoint.isOpen());
    QVERIFY2(endpoint.errorString().contains(QStringLiteral("IPv4")), qPrintable(endpoint.errorString()));
}

void TIdUDPServerTest::sendWhenResolvedDoesNotWaitForTheLookup_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("lookedUp");
    QTest::newRow("host name") << "master.slow.test" << true;
    QTest::newRow("dotted quad") << "127.0.0.1" << false;
    QTest::newRow("localhost") << "LocalHost" << false;
}

void TIdUDPServerTest::sendWhenResolvedDoesNotWaitForTheLookup()
{
    QFETCH(QString, host);
    QFETCH(bool, lookedUp);
    TIdUDPServer endpoint;
    endpoint.setRepliesOnly(true);
    QSemaphore asked, answer;
    QString askedFor;
    endpoint.setHostLookup([&](const QString &name) {
        askedFor = name;
        asked.release();
        answer.acquire();
        return QHostAddress(QHostAddress::LocalHost);
    });
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    Peer master;

    endpoint.sendWhenResolved(host, master.port(), "1");

    if (lookedUp) {
        // The call has returned while the lookup still waits for its answer.
        QVERIFY(asked.tryAcquire(1, 5000));
        QCOMPARE(askedFor, host);
        QVERIFY(!master.socket.waitForReadyRead(100));
        answer.release();
    }
    // The answer comes back to this thread's event loop, which sends.
    QTRY_VERIFY(master.socket.hasPendingDatagrams());
    const QNetworkDatagram request = master.receive();
    QCOMPARE(request.data(), QByteArray("1"));
    QCOMPARE(asked.available(), 0);
    // The address the lookup gave is admitted as a peer.
    master.socket.writeDatagram(request.makeReply("reply"));
    QTRY_COMPARE(reads.size(), 1);
}

void TIdUDPServerTest::sendWhenResolvedSendsNothingForAnUnknownHost()
{
    TIdUDPServer endpoint;
    QSemaphore done;
    endpoint.setHostLookup([&](const QString &) {
        done.release();
        return QHostAddress();
    });
    QVERIFY(endpoint.open());
    Peer master;

    endpoint.sendWhenResolved(QStringLiteral("nowhere.test"), master.port(), "1");

    QVERIFY(done.tryAcquire(1, 5000));
    QVERIFY(!master.socket.waitForReadyRead(200));
}

void TIdUDPServerTest::closeForgetsPendingLookups()
{
    QSemaphore asked;
    auto answer = std::make_shared<QSemaphore>();
    Peer master;
    {
        TIdUDPServer endpoint;
        endpoint.setHostLookup([&asked, answer](const QString &) {
            asked.release();
            answer->acquire();
            return QHostAddress(QHostAddress::LocalHost);
        });
        QVERIFY(endpoint.open());
        endpoint.sendWhenResolved(QStringLiteral("master.slow.test"), master.port(), "1");
        QVERIFY(asked.tryAcquire(1, 5000));
    } // closed and gone while its lookup is pending

    answer->release();
    QTest::qWait(200);
    QVERIFY(!master.socket.hasPendingDatagrams());
}

void TIdUDPServerTest::handsOverWholeDatagramsInOrder()
{
    TIdUDPServer endpoint;
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    Peer peer;
    const QByteArray full(16384, '\x5A');

    peer.sendTo(endpoint, QByteArray(16385, 'x')); // one byte too long: dropped
    peer.sendTo(endpoint, QByteArray());
    peer.sendTo(endpoint, full);
    peer.sendTo(endpoint, QByteArray("\0tail", 5));

    QTRY_COMPARE(reads.size(), 3);
    QCOMPARE(reads.at(0).at(0).toByteArray(), QByteArray());
    QCOMPARE(reads.at(1).at(0).toByteArray(), full);
    QCOMPARE(reads.at(2).at(0).toByteArray(), QByteArray("\0tail", 5));
    QCOMPARE(reads.at(2).at(1).value<QHostAddress>(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(reads.at(2).at(2).value<quint16>(), peer.port());
}

void TIdUDPServerTest::repliesOnlyDropsStrangers()
{
    TIdUDPServer endpoint;
    endpoint.setRepliesOnly(true);
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    Peer master, stranger;
    QVERIFY(endpoint.send(QStringLiteral("127.0.0.1"), master.port(), "1"));
    master.receive();

    stranger.sendTo(endpoint, "from a stranger");
    master.sendTo(endpoint, "from the master");

    QTRY_COMPARE(reads.size(), 1);
    QTest::qWait(50);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.at(0).at(0).toByteArray(), QByteArray("from the master"));
}

void TIdUDPServerTest::arrivalHandlerDecidesOnTheReceiveThread()
{
    TIdUDPServer endpoint;
    endpoint.setBufferSize(100);
    QThread *receiveThread = nullptr;
    endpoint.setArrivalHandler([&](const char *data, qint64 size, quint32 sender, quint16, quint32) {
        receiveThread = QThread::currentThread();
        return sender == QHostAddress(QHostAddress::LocalHost).toIPv4Address() && size > 0 && data[0] == '1';
    });
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    Peer peer;

    peer.sendTo(endpoint, "junk");
    peer.sendTo(endpoint, QByteArray());
    peer.sendTo(endpoint, QByteArray(101, '1')); // too long: dropped and counted before the handler
    peer.sendTo(endpoint, "1 request");

    QTRY_COMPARE(reads.size(), 1);
    QCOMPARE(reads.at(0).at(0).toByteArray(), QByteArray("1 request"));
    QCOMPARE(endpoint.oversizedCount(), quint64(1));
    QVERIFY(receiveThread && receiveThread != QThread::currentThread());
}

void TIdUDPServerTest::repliesFromTheAddressAskedFor_data()
{
    QTest::addColumn<QString>("askedAt");
    QTest::newRow("127.0.0.1") << "127.0.0.1";
    QTest::newRow("127.0.0.2") << "127.0.0.2";
    QTest::newRow("127.0.0.3") << "127.0.0.3";
}

void TIdUDPServerTest::repliesFromTheAddressAskedFor()
{
    QFETCH(QString, askedAt);
#if !KESTRANO_BATCHED_UDP
    if (askedAt != QLatin1String("127.0.0.1"))
        QSKIP("only the batched reads learn where a datagram was sent");
#endif
    TIdUDPServer endpoint;
    QVERIFY(endpoint.open(QHostAddress::AnyIPv4));
    connect(&endpoint, &TIdUDPServer::UDPRead, &endpoint,
            [&](const QByteArray &data, const QHostAddress &sender, quint16 port, const QHostAddress &destination) {
                endpoint.send(sender, port, "re: " + data, destination);
            });
    Peer peer;

    peer.socket.writeDatagram("hello", QHostAddress(askedAt), endpoint.localPort());

    QTRY_VERIFY(peer.socket.hasPendingDatagrams());
    const QNetworkDatagram reply = peer.receive();
    QCOMPARE(reply.data(), QByteArray("re: hello"));
    QCOMPARE(reply.senderAddress(), QHostAddress(askedAt));
    QCOMPARE(reply.senderPort(), int(endpoint.localPort()));
}

void TIdUDPServerTest::fullQueueDropsAndCounts()
{
    TIdUDPServer endpoint;
    endpoint.setQueueLimit(10 * (100 + 64)); // ten datagrams of 100 bytes
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    Peer peer;

    // The owner's event loop does not run here, so nothing leaves the queue.
    for (int i = 0; i < 100; ++i)
        peer.sendTo(endpoint, QByteArray(100, char(i)));
    const QDeadlineTimer deadline(5000);
    while (endpoint.droppedCount() < 90 && !deadline.hasExpired())
        QThread::msleep(5);

    QCOMPARE(endpoint.droppedCount(), quint64(90));
    QTRY_COMPARE(reads.size(), 10);
    QCOMPARE(reads.at(9).at(0).toByteArray(), QByteArray(100, char(9)));
}

void TIdUDPServerTest::closeDuringFloodReturns()
{
    for (int round = 0; round < 5; ++round) {
        TIdUDPServer endpoint;
        QVERIFY(endpoint.open());
        Peer peer;
        for (int i = 0; i < 2000; ++i)
            peer.sendTo(endpoint, QByteArray(1392, 'f'));
        endpoint.close();
        QVERIFY(!endpoint.isOpen());
        QVERIFY(!endpoint.send(QStringLiteral("127.0.0.1"), peer.port(), "1"));
    }
}

QTEST_GUILESS_MAIN(TIdUDPServerTest)
#include "TIdUDPServerTest.moc"

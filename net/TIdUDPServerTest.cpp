/*
 * Drives a TIdUDPServer over real loopback sockets, with a LoopbackPeer as the far side and the
 * host lookup replaced by a lambda where its timing or answer matters. Datagrams are read on the
 * endpoint's receive thread, but UDPRead is emitted from the test thread's event loop, so the
 * tests wait for it with the QTRY macros, which keep that loop running. That nothing was sent or
 * handed over is checked after waiting for an event that would have come later.
 */
#include "TIdUDPServer.h"

#include "LoopbackPeer.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

class TIdUDPServerTest : public QObject
{
    Q_OBJECT

private slots:
    void sendsFromItsOwnPort_data();
    void sendsFromItsOwnPort();
    void unresolvableHostResolvesToNothing();
    void opensIPv4Only_data();
    void opensIPv4Only();
    void sendWhenResolvedDoesNotWaitForTheLookup_data();
    void sendWhenResolvedDoesNotWaitForTheLookup();
    void sendWhenResolvedSendsNothingForAnUnknownHost();
    void closeForgetsPendingLookups();
    void handsOverWholeDatagramsInOrder();
    void repliesOnlyDropsStrangers();
    void closeDuringFloodReturns();
};

void TIdUDPServerTest::sendsFromItsOwnPort_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted quad") << "127.0.0.1";
    QTest::newRow("localhost") << "localhost";
    QTest::newRow("LOCALHOST") << "LOCALHOST";
}

// As the window sends: a host text, which these need not look up.
void TIdUDPServerTest::sendsFromItsOwnPort()
{
    QFETCH(QString, host);
    TIdUDPServer endpoint;
    // A literal host that reached the lookup would end the test program here; qFatal() does not
    // return, so the lambda needs no return value.
    endpoint.setHostLookup([](const QString &name) -> QHostAddress {
        qFatal("looked up %s", qPrintable(name));
    });
    QVERIFY2(endpoint.open(), qPrintable(endpoint.errorString()));
    LoopbackPeer peer;
    // The literal is split so that the escape \xFF does not take in the "0" after it. The size is
    // given because a plain C string would stop at the first null: 2 bytes, 9 of text and 2 nulls
    // make 13.
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);

    endpoint.sendWhenResolved(host, peer.port(), request);

    const QNetworkDatagram received = peer.receive();
    QCOMPARE(received.data(), request);
    QCOMPARE(received.senderPort(), int(endpoint.localPort()));
}

// As kestrano-query resolves its master before it sends.
void TIdUDPServerTest::unresolvableHostResolvesToNothing()
{
    // This asks the system's own lookup; the top-level domain .invalid is reserved and never
    // resolves.
    QVERIFY(HostLookup::resolve(QStringLiteral("no-such-host.invalid")).isNull());
}

void TIdUDPServerTest::opensIPv4Only_data()
{
    QTest::addColumn<QHostAddress>("address");
    // Any stands for both protocols, so its protocol() is not IPv4 and open() refuses it, although
    // AnyIPv4 is accepted.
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
    // With this on, the reply at the end gets through only if send() has recorded the resolved
    // address and port as a peer.
    endpoint.setRepliesOnly(true);
    QSemaphore asked, answer;
    QString askedFor;
    endpoint.setHostLookup([&](const QString &name) {
        // Written before the release and read after the matching acquire, so the semaphore orders
        // the two threads' use of askedFor.
        askedFor = name;
        asked.release();
        answer.acquire();
        return QHostAddress(QHostAddress::LocalHost);
    });
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    LoopbackPeer master;

    endpoint.sendWhenResolved(host, master.port(), "1");

    if (lookedUp) {
        // The call has returned while the lookup still waits for its answer.
        QVERIFY(asked.tryAcquire(1, 5000));
        QCOMPARE(askedFor, host);
        // Only this thread's event loop could send, and it has not run.
        QVERIFY(!master.socket.hasPendingDatagrams());
        answer.release();
    }
    // The answer comes back to this thread's event loop, which sends.
    QTRY_VERIFY(master.socket.hasPendingDatagrams());
    const QNetworkDatagram request = master.receive();
    QCOMPARE(request.data(), QByteArray("1"));
    // Zero in every row: a name's one release was taken above, and a literal must not have called
    // the lookup at all.
    QCOMPARE(asked.available(), 0);
    // The address the lookup gave is admitted as a peer.
    master.socket.writeDatagram(request.makeReply("reply"));
    QTRY_COMPARE(reads.size(), 1);
}

void TIdUDPServerTest::sendWhenResolvedSendsNothingForAnUnknownHost()
{
    TIdUDPServer endpoint;
    // Shared by the lookup thread's copy of the lookup until that thread ends.
    auto lookupHeld = std::make_shared<int>();
    // The count of lookupHeld tells when the thread is gone: one share is the test's, one the
    // endpoint's function, one the thread's copy of that function.
    endpoint.setHostLookup([lookupHeld](const QString &) { return QHostAddress(); });
    QVERIFY(endpoint.open());
    LoopbackPeer master;

    endpoint.sendWhenResolved(QStringLiteral("nowhere.test"), master.port(), "1");

    // Drops the endpoint's share, so that the count falls to 1 as soon as the thread's copy is
    // destroyed. The running lookup is not affected, as it works on its own copy.
    endpoint.setHostLookup({});
    QTRY_COMPARE(lookupHeld.use_count(), 1); // the lookup thread has ended
    QCoreApplication::processEvents();        // whatever it posted has run
    QVERIFY(!master.socket.hasPendingDatagrams());
}

void TIdUDPServerTest::closeForgetsPendingLookups()
{
    QSemaphore asked;
    auto answer = std::make_shared<QSemaphore>();
    LoopbackPeer master;
    {
        TIdUDPServer endpoint;
        // The semaphore answer is held by shared pointer because the lookup goes on using it after
        // the endpoint is gone, and its count shows when the thread has let go.
        endpoint.setHostLookup([&asked, answer](const QString &) {
            asked.release();
            answer->acquire();
            return QHostAddress(QHostAddress::LocalHost);
        });
        QVERIFY(endpoint.open());
        endpoint.sendWhenResolved(QStringLiteral("master.slow.test"), master.port(), "1");
        QVERIFY(asked.tryAcquire(1, 5000));
    } // closed and gone while its lookup is pending

    // Released only now, so the endpoint's destructor has already returned with the lookup still
    // blocked; had it waited for that thread, the test would hang at the end of the scope.
    answer->release();
    QTRY_COMPARE(answer.use_count(), 1); // the lookup thread has ended
    QCoreApplication::processEvents();    // whatever it posted has run
    QVERIFY(!master.socket.hasPendingDatagrams());
}

void TIdUDPServerTest::handsOverWholeDatagramsInOrder()
{
    TIdUDPServer endpoint;
    QVERIFY(endpoint.open());
    QSignalSpy reads(&endpoint, &TIdUDPServer::UDPRead);
    LoopbackPeer peer;
    // Exactly the endpoint's default buffer size, the largest datagram that is still handed over.
    const QByteArray full(16384, '\x5A');

    peer.sendTo(endpoint.localPort(), QByteArray(16385, 'x')); // one byte too long: dropped
    // An empty datagram is a datagram like any other and must give a UDPRead of its own, so three
    // of the four sent arrive.
    peer.sendTo(endpoint.localPort(), QByteArray());
    peer.sendTo(endpoint.localPort(), full);
    peer.sendTo(endpoint.localPort(), QByteArray("\0tail", 5));

    QTRY_COMPARE(reads.size(), 3);
    QCOMPARE(reads.at(0).at(0).toByteArray(), QByteArray());
    QCOMPARE(reads.at(1).at(0).toByteArray(), full);
    // The null byte in front shows that the data is carried by size and not cut as a C string.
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
    LoopbackPeer master, stranger;
    QVERIFY(endpoint.send(QHostAddress(QHostAddress::LocalHost), master.port(), "1"));
    master.receive();

    stranger.sendTo(endpoint.localPort(), "from a stranger");
    master.sendTo(endpoint.localPort(), "from the master");
    master.sendTo(endpoint.localPort(), "the master again");

    // Loopback delivers in the order sent, so the stranger's datagram was
    // read, and dropped, before the master's last one came through.
    QTRY_COMPARE(reads.size(), 2);
    QCOMPARE(reads.at(1).at(0).toByteArray(), QByteArray("the master again"));
    QCOMPARE(reads.at(0).at(0).toByteArray(), QByteArray("from the master"));
}

void TIdUDPServerTest::closeDuringFloodReturns()
{
    for (int round = 0; round < 5; ++round) {
        TIdUDPServer endpoint;
        QVERIFY(endpoint.open());
        LoopbackPeer peer;
        // No event loop runs between these sends and close(), so nothing is dispatched: close()
        // meets a receive thread that may still be reading and a queue that may be full, and must
        // end the one and clear the other.
        for (int i = 0; i < 2000; ++i)
            peer.sendTo(endpoint.localPort(), QByteArray(1392, 'f'));
        endpoint.close();
        QVERIFY(!endpoint.isOpen());
        // Refused because the endpoint is closed; the reason reaches errorString() through the
        // pointer that send() passes down.
        QVERIFY(!endpoint.send(QHostAddress(QHostAddress::LocalHost), peer.port(), "1"));
        QVERIFY(!endpoint.errorString().isEmpty());
    }
}

// The tests need no window, but they do need the application object whose event loop runs the
// queued calls.
QTEST_GUILESS_MAIN(TIdUDPServerTest)
#include "TIdUDPServerTest.moc"

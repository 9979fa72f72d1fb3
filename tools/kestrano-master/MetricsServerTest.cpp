// The metrics port as whoever reaches it sees it: a real kestrano-master on
// 127.0.0.1 asked over raw TCP, with requests a scraper sends and requests
// an attacker sends, and more connections than it keeps.

#include "ToolTestSupport.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

#include <memory>
#include <vector>

#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int Deadline = 10000;

// A connection to the metrics port from address, connected.
std::unique_ptr<QTcpSocket> connectFrom(const QString &address, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(address)))
        return {};
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(Deadline))
        return {};
    return socket;
}

// Whether the server closed socket without a byte sent.
bool closedUnanswered(QTcpSocket &socket)
{
    return (socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(Deadline))
        && socket.readAll().isEmpty();
}

// Sends request, and reads what comes back until the server closes.
QByteArray exchange(QTcpSocket &socket, const QByteArray &request)
{
    socket.write(request);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(Deadline))
        answer += socket.readAll();
    return answer + socket.readAll();
}

// "HTTP/1.1 200 OK" gives 200.
int status(const QByteArray &answer)
{
    return answer.left(answer.indexOf('\n')).split(' ').value(1).toInt();
}

} // namespace

class MetricsServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void answersOnlyWhatItServes_data();
    void answersOnlyWhatItServes();
    void keepsItsConnectionsBounded();
    void logsARequestsWordsPrintable();

private:
    QTemporaryFile m_list;
    std::unique_ptr<MasterProcess> m_master;
    quint16 m_port = 0;
};

void MetricsServerTest::init()
{
    m_master = std::make_unique<MasterProcess>(writeList(m_list, ListText), QStringList{u"--metrics"_s, u"127.0.0.1:0"_s});
    static const QRegularExpression served(u"metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics\n"_s);
    QVERIFY(m_master->waitUntil([&] { return served.match(m_master->log).hasMatch(); }));
    m_port = served.match(m_master->log).captured(1).toUShort();
}

void MetricsServerTest::cleanup()
{
    QCOMPARE(m_master->stop(), 0);
    m_master.reset();
}

void MetricsServerTest::answersOnlyWhatItServes_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("holds"); // in the answer

    const QByteArray end = "Host: 127.0.0.1\r\nConnection: close\r\n\r\n";
    QTest::newRow("a scrape") << "GET /metrics HTTP/1.1\r\n" + end << 200 << QByteArray("\nkestrano_master_build_info{");
    QTest::newRow("its headers") << "HEAD /metrics HTTP/1.1\r\n" + end << 200 << QByteArray("Content-Type: text/plain");
    QTest::newRow("HTTP/1.0") << QByteArray("GET /metrics HTTP/1.0\r\n\r\n") << 200 << QByteArray("\nprocess_open_fds ");
    QTest::newRow("the root") << "GET / HTTP/1.1\r\n" + end << 404 << QByteArray();
    QTest::newRow("below the path") << "GET /metrics/x HTTP/1.1\r\n" + end << 404 << QByteArray();
    QTest::newRow("a query") << "GET /metricsx HTTP/1.1\r\n" + end << 404 << QByteArray();
    QTest::newRow("POST without a body") << "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n" + end << 405
                                         << QByteArray("Allow: GET, HEAD");
    QTest::newRow("DELETE") << "DELETE /metrics HTTP/1.1\r\n" + end << 405 << QByteArray("Allow: GET, HEAD");
    QTest::newRow("an upgrade to a web socket")
        << QByteArray("GET /metrics HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        << 200 << QByteArray("\nkestrano_master_servers ");
    // A body is refused before it is read, however long it says it is.
    QTest::newRow("a large body")
        << "POST /metrics HTTP/1.1\r\nContent-Length: 314572800\r\n" + end + QByteArray(4096, 'x') << 413 << QByteArray();
    QTest::newRow("a body on another path")
        << "GET /nothing HTTP/1.1\r\nContent-Length: 5\r\n" + end + "hello" << 413 << QByteArray();
    QTest::newRow("a body in chunks")
        << "GET /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + end + "5\r\nhello\r\n" << 413 << QByteArray();
    QTest::newRow("a body that waits to be asked for")
        << "POST /metrics HTTP/1.1\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n" + end << 413
        << QByteArray();
    QTest::newRow("a header past the connection's memory")
        << "GET /metrics HTTP/1.1\r\nX-Padding: " + QByteArray(64 * 1024, 'a') + "\r\n" + end << 431 << QByteArray();
}

// Each answer closes the connection, as each request asks or as a refused
// body needs: a test that waits for the close also shows that it came.
void MetricsServerTest::answersOnlyWhatItServes()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, holds);
    const auto socket = connectFrom(u"127.0.0.1"_s, m_port);
    QVERIFY(socket);
    const QByteArray answer = exchange(*socket, request);
    QVERIFY2(::status(answer) == status, answer.left(200).constData());
    QVERIFY2(answer.contains(holds), answer.constData());
    QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    if (request.startsWith("HEAD"))
        QVERIFY(answer.endsWith("\r\n\r\n"));
}

// 4 connections from one address: a fifth is closed at once. 16 in all: a
// 17th waits in the system's queue, unanswered, until one of them ends.
void MetricsServerTest::keepsItsConnectionsBounded()
{
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int address = 1; address <= 4; ++address) {
        for (int n = 0; n < 4; ++n) {
            held.push_back(connectFrom(u"127.0.0.%1"_s.arg(address), m_port));
            QVERIFY(held.back());
        }
        if (address == 1) {
            const auto fifth = connectFrom(u"127.0.0.1"_s, m_port);
            QVERIFY(fifth);
            QVERIFY(closedUnanswered(*fifth));
        }
    }
    const auto seventeenth = connectFrom(u"127.0.0.5"_s, m_port);
    QVERIFY(seventeenth);
    seventeenth->write("GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n");
    QVERIFY(seventeenth->waitForBytesWritten(Deadline));
    QCoreApplication::processEvents();
    QCOMPARE(seventeenth->bytesAvailable(), 0);

    held.front()->disconnectFromHost();
    QByteArray late;
    while (seventeenth->state() == QAbstractSocket::ConnectedState && seventeenth->waitForReadyRead(Deadline))
        late += seventeenth->readAll();
    QCOMPARE(status(late + seventeenth->readAll()), 200);
}

// libmicrohttpd logs a request's path, percent-decoded, when the answer
// cannot be sent (the client reset the connection at once): a line break
// and a terminal escape in it would forge a line of the log and reach the
// operator's terminal.
void MetricsServerTest::logsARequestsWordsPrintable()
{
    const QByteArray request = "GET /x%0akestrano-master:%20loaded%200%20servers%20from%20FAKE%1b[31m HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\n\r\n";
    int resets = 0;
    QVERIFY2(m_master->waitUntil([&] {
        if (resets++ < 500) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_port);
            if (socket.waitForConnected(Deadline)) {
                socket.write(request);
                socket.waitForBytesWritten(Deadline);
                const linger reset{1, 0}; // the close resets the connection
                ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                socket.abort();
            }
        }
        return m_master->log.contains(u"FAKE"_s);
    }, 30000), qPrintable(m_master->log));
    QVERIFY2(m_master->log.contains(u"/x\\x0akestrano-master: loaded 0 servers from FAKE\\x1b[31m"_s),
             qPrintable(m_master->log));
    QVERIFY(!m_master->log.contains(u"\nkestrano-master: loaded 0 servers from FAKE"_s));
    QVERIFY(!m_master->log.contains(QChar(0x1b)));
}

QTEST_GUILESS_MAIN(MetricsServerTest)
#include "MetricsServerTest.moc"

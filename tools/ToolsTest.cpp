// kestrano-query and kestrano-master, run as programs, against each other
// and against peer sockets on 127.0.0.1.

#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>

#include <csignal>
#include <functional>
#include <numeric>

using namespace Qt::StringLiterals;

namespace {

// The length is explicit, as for the requests below, because such byte strings may hold NULs. A
// reply is this header followed by six-byte entries, and an entry of six zero bytes marks the end
// of the list.
const QByteArray Header("\xFF\xFF\xFF\xFF\x66\x0A", 6);
const QByteArray Zero(6, '\0');

// Server n is 10.0.0.n:n, so the tests can name servers by number alone. The last line has no
// fields, which shows how the filters treat defaults.
const char *const ListText =
    "# fixture\n"
    "10.0.0.1:1 region=0 secure=1 players=0 max=10 map=harbor\n"
    "10.0.0.2:2 region=3 linux=1 players=5 max=10 map=canyon2\n"
    "10.0.0.3:3 region=3 whitelisted=1 players=10 max=10 map=HARBOR\n"
    "10.0.0.4:4 region=7 secure=1 linux=1 players=3 max=0 map=old_mill\n"
    "10.0.0.5:5\n";

QByteArray entry(int n)
{
    return QByteArray("\x0A\x00\x00", 3) + char(n) + char(0) + char(n);
}

QString line(int n)
{
    return u"10.0.0.%1:%1"_s.arg(n);
}

// Binding to port 0 lets the system choose. The probe closes on return, which frees the port for
// the program under test to bind.
quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The flush matters because another process reads the file by name. The caller must keep the
// QTemporaryFile alive as long as that name is used, since its destructor removes the file.
QString writeList(QTemporaryFile &file, const QByteArray &text)
{
    file.open();
    file.write(text);
    file.flush();
    return file.fileName();
}

struct Run
{
    // Stays -1 when the program did not start, and is set to -1 when it crashed, so neither passes
    // for a real exit code.
    int code = -1;
    QStringList lines;
    QString errors;
};

// Runs a program to its end while the event loop goes on serving peers.
Run run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    QElapsedTimer clock;
    clock.start();
    // Polling with qWait keeps this thread's events running. A FakeMaster lives in the same
    // thread, so a blocking wait here would leave the program's requests unanswered.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 30000)
        QTest::qWait(5);
    Run result;
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

Run query(quint16 port, QStringList arguments)
{
    arguments << u"--master"_s << u"127.0.0.1:%1"_s.arg(port);
    return run(QStringLiteral(KESTRANO_QUERY), arguments);
}

// A master played by the test: answers the n-th request (from 1) with what
// `replies` gives for it.
class FakeMaster : public QObject
{
public:
    using Replies = std::function<QList<QByteArray>(int n)>;

    explicit FakeMaster(Replies replies) : m_replies(std::move(replies))
    {
        socket.bind(QHostAddress::LocalHost, 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram request = socket.receiveDatagram();
                // Stored before the callback runs, so that a reply function can look up who is
                // asking, as ignoresStrangers does. An empty list from the callback means silence,
                // yet the request is still counted.
                lastRequest = request;
                for (const QByteArray &reply : m_replies(++requests))
                    socket.writeDatagram(request.makeReply(reply));
            }
        });
    }

    QUdpSocket socket;
    QNetworkDatagram lastRequest;
    int requests = 0;

private:
    Replies m_replies;
};

// Reads the resident memory from Linux's /proc. A field such as "VmRSS:   5120 kB" loses its
// six-character name and its unit and gives 5120; without such a field the result is 0.
qint64 residentKiB(qint64 pid)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &field : status.readAll().split('\n')) {
        if (field.startsWith("VmRSS:"))
            return field.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// kestrano-master on a free port, stopped with SIGTERM.
class MasterProcess
{
public:
    MasterProcess(const QString &list, QStringList arguments)
        : port(freePort())
    {
        // waitForReadyRead watches the current read channel, and the start line comes on standard
        // error. Waiting for it keeps the tests from sending requests before the program is up.
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(KESTRANO_MASTER),
                      QStringList{list, u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)} + arguments);
        process.waitForReadyRead(10000); // its start line
    }

    // Ends it as an operator would; its exit code.
    int stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        process.waitForFinished(10000);
        // A process that SIGTERM kills outright counts as crashed and gives -1, so a result of 0
        // shows that the master caught the signal and ended by itself.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    quint16 port;
    QProcess process;
};

} // namespace

// Qt Test runs the private slots in the order declared and calls each _data slot before its test.
// One master serves the tests that need just its answers; those that use up a budget or flood
// start their own, so they cannot starve the others.
class ToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void queriesTheMaster_data();
    void queriesTheMaster();
    void printsJson();
    void pagesThroughPeers_data();
    void pagesThroughPeers();
    void ignoresStrangers();
    void usageErrors_data();
    void usageErrors();
    void masterAnswersOnlyValidRequests();
    void masterKeepsItsRateBudget();
    void masterRefusesMalformedList();
    void masterSurvivesFloods();

private:
    QTemporaryFile m_list;
    std::unique_ptr<MasterProcess> m_master;
};

void ToolsTest::initTestCase()
{
    // Pages of two spread the five servers over three replies, so even the plain queries exercise
    // paging. The high rate keeps the shared budget from running out, since every request comes
    // from one address.
    m_master = std::make_unique<MasterProcess>(writeList(m_list, ListText),
                                               QStringList{u"--page"_s, u"2"_s, u"--rate"_s, u"100000"_s});
    QCOMPARE(m_master->process.state(), QProcess::Running);
}

void ToolsTest::cleanupTestCase()
{
    QCOMPARE(m_master->stop(), 0);
}

void ToolsTest::queriesTheMaster_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("servers");
    const QStringList all{u"--all"_s};
    QTest::newRow("every page") << all << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("region by name") << all + QStringList{u"--region"_s, u"EUROPE"_s} << QList<int>{2, 3};
    QTest::newRow("region by code") << all + QStringList{u"--region"_s, u"7"_s} << QList<int>{4};
    QTest::newRow("secure") << all + QStringList{u"--secure"_s} << QList<int>{1, 4};
    QTest::newRow("map, any case") << all + QStringList{u"--map"_s, u"Harbor"_s} << QList<int>{1, 3};
    QTest::newRow("linux") << all + QStringList{u"--linux"_s} << QList<int>{2, 4};
    QTest::newRow("not empty") << all + QStringList{u"--not-empty"_s} << QList<int>{2, 3, 4};
    // Server 3 is left out with 10 of 10 players. Server 4 stays in although its 3 players exceed
    // max=0, because a maximum of zero means no limit.
    QTest::newRow("not full, or no limit") << all + QStringList{u"--not-full"_s} << QList<int>{1, 2, 4, 5};
    // Server 5 names no player count and is taken as having none, like server 1 with players=0.
    QTest::newRow("empty") << all + QStringList{u"--empty"_s} << QList<int>{1, 5};
    QTest::newRow("whitelisted") << all + QStringList{u"--whitelisted"_s} << QList<int>{3};
    QTest::newRow("filters together") << all + QStringList{u"--secure"_s, u"--linux"_s} << QList<int>{4};
    // Without --all the client stops after the first page, hence two servers, and that still
    // counts as success.
    QTest::newRow("one request") << QStringList{u"--timeout"_s, u"0.3"_s} << QList<int>{1, 2};
}

void ToolsTest::queriesTheMaster()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, servers);
    const Run result = query(m_master->port, arguments);
    QStringList expected;
    for (int n : servers)
        expected << line(n);
    // Compares the order too: servers must come out as the list file has them, across page
    // borders.
    QCOMPARE(result.lines, expected);
    QCOMPARE(result.code, 0);
}

void ToolsTest::printsJson()
{
    const Run result = query(m_master->port, {u"--all"_s, u"--region"_s, u"3"_s, u"--format"_s, u"json"_s});
    QCOMPARE(result.code, 0);
    const QString json = result.lines.join(QString());
    // The output was split into lines and is joined here without separators, so the indentation of
    // each line remains as the runs of spaces in the expected text.
    QVERIFY2(json.contains(u"\"entries\": [        \"10.0.0.2:2\",        \"10.0.0.3:3\"    ]"_s), qPrintable(json));
    QVERIFY(json.contains(u"\"complete\": true"_s));
    // Two servers are in region 3 and a page holds two, so one page is enough.
    QVERIFY(json.contains(u"\"pages\": 1"_s));
    QVERIFY(json.contains(u"\"region\": 3"_s));
}

void ToolsTest::pagesThroughPeers_data()
{
    // The number picks a case in the switch of pagesThroughPeers; 4 has no case and falls to the
    // default, silence. Expected codes: 0 for a finished list, 4 for a partial one, 3 when no
    // usable reply came.
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QList<int>>("servers");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::newRow("pages with the last address as seed") << 0 << QList<int>{1, 2, 3} << 0 << 2;
    // The master repeats its page whatever the seed. The second reply brings nothing new, so the
    // client stops after two requests and prints each server once.
    QTest::newRow("a seed loop ends") << 1 << QList<int>{1, 2} << 4 << 2;
    QTest::newRow("a dropped page is asked for again") << 2 << QList<int>{1} << 0 << 2;
    // One request for the first page, then one for the second and its single retry, makes three.
    QTest::newRow("a master that goes silent") << 3 << QList<int>{1, 2} << 4 << 3;
    QTest::newRow("no reply at all") << 4 << QList<int>{} << 3 << 2;
    // Four bytes cannot hold the six-byte header. Such a reply ends the query at once, with no
    // retry, unlike silence.
    QTest::newRow("garbage shorter than a header") << 5 << QList<int>{} << 4 << 1;
    QTest::newRow("empty pages") << 6 << QList<int>{} << 4 << 1;
    // Datagrams of 16385 and 60000 bytes are passed over as if nothing had come, so the outcome
    // equals that of a silent master: one request and one retry.
    QTest::newRow("oversized datagrams only") << 7 << QList<int>{} << 3 << 2;
    QList<int> forty(40);
    std::iota(forty.begin(), forty.end(), 1);
    // Request n brings servers 2n-1 and 2n and no end mark. The limit of 20 pages stops the
    // client, after 20 times 2, or 40, servers.
    QTest::newRow("pages that never end") << 8 << forty << 4 << 20;
}

void ToolsTest::pagesThroughPeers()
{
    QFETCH(int, behaviour);
    QFETCH(QList<int>, servers);
    QFETCH(int, code);
    QFETCH(int, requests);
    FakeMaster master([behaviour](int n) -> QList<QByteArray> {
        switch (behaviour) {
        // The first page has no end mark, so the client must ask again; the zero entry on the
        // second tells it the list is complete.
        case 0: return {n == 1 ? Header + entry(1) + entry(2) : Header + entry(3) + Zero};
        case 1: return {Header + entry(1) + entry(2)};
        case 2: return n == 1 ? QList<QByteArray>{} : QList<QByteArray>{Header + entry(1) + Zero};
        case 3: return n == 1 ? QList<QByteArray>{Header + entry(1) + entry(2)} : QList<QByteArray>{};
        case 5: return {QByteArray("junk")};
        case 6: return {Header};
        case 7: return {QByteArray(16385, '\x01'), QByteArray(60000, '\x02')};
        case 8: return {Header + entry(2 * n - 1) + entry(2 * n)};
        default: return {};
        }
    });
    // One retry and a short timeout keep the silent cases quick and fix the request counts that
    // the rows expect.
    const Run result = query(master.socket.localPort(),
                             {u"--all"_s, u"--timeout"_s, u"0.2"_s, u"--retries"_s, u"1"_s,
                              u"--max-pages"_s, u"20"_s});
    QStringList expected;
    for (int n : servers)
        expected << line(n);
    QCOMPARE(result.lines, expected);
    QCOMPARE(result.code, code);
    QCOMPARE(master.requests, requests);
    if (code == 4)
        QVERIFY2(result.errors.contains(u"partial"_s), qPrintable(result.errors));
    // The follow-up request must carry the last address of the first page as its seed, which is
    // where the master resumes.
    if (behaviour == 0)
        QVERIFY(master.lastRequest.data().contains("10.0.0.2:2"));
}

void ToolsTest::ignoresStrangers()
{
    QUdpSocket stranger;
    FakeMaster master([&](int) -> QList<QByteArray> {
        // Sent from another socket, so the sender's port differs from the master's. The reply is
        // well formed, which leaves the sender as the only ground for dropping it.
        stranger.writeDatagram(Header + entry(9), master.lastRequest.senderAddress(),
                               quint16(master.lastRequest.senderPort()));
        // Lets the stranger's datagram arrive first while staying well within the client's timeout
        // of one second.
        QTest::qWait(50);
        return {Header + entry(1) + Zero};
    });
    const Run result = query(master.socket.localPort(), {u"--all"_s, u"--timeout"_s, u"1"_s});
    QCOMPARE(result.lines, QStringList{line(1)});
    QCOMPARE(result.code, 0);
}

void ToolsTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown region") << QStringList{u"--region"_s, u"Atlantis"_s};
    // One above 255, the largest value that the request's single region byte can hold.
    QTest::newRow("region code too big") << QStringList{u"--region"_s, u"256"_s};
    QTest::newRow("timeout not a number") << QStringList{u"--timeout"_s, u"soon"_s};
    QTest::newRow("timeout zero") << QStringList{u"--timeout"_s, u"0"_s};
    QTest::newRow("negative retries") << QStringList{u"--retries"_s, u"-1"_s};
    QTest::newRow("unknown format") << QStringList{u"--format"_s, u"xml"_s};
    QTest::newRow("port out of range") << QStringList{u"--master"_s, u"localhost:70000"_s};
    QTest::newRow("empty host") << QStringList{u"--master"_s, u":27010"_s};
    QTest::newRow("unknown option") << QStringList{u"--colour"_s};
    QTest::newRow("stray argument") << QStringList{u"servers"_s};
}

void ToolsTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments);
    QCOMPARE(result.code, 2);
    QVERIFY(result.lines.isEmpty());
    // Exactly one newline means one line of message, with no help text after it; standard output
    // stays empty so that a script reading it gets no stray text.
    QVERIFY2(result.errors.startsWith(u"kestrano-query: "_s) && result.errors.count(u'\n') == 1,
             qPrintable(result.errors));
}

void ToolsTest::masterAnswersOnlyValidRequests()
{
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    const QHostAddress master(QHostAddress::LocalHost);
    // A valid request is the byte '1', a region byte, a seed address and a filter, both ended by
    // NUL: 1 + 1 + 9 + 1 + 1 = 13 bytes here. The rows break one rule or more, such as the first
    // byte, the last NUL or the seed. The literals are split after \xFF because a hex escape would
    // swallow the digits that follow.
    const QList<QByteArray> malformed = {
        QByteArray(), QByteArray("1"), QByteArray("2\xFF" "0.0.0.0:0\0\0", 13),
        QByteArray("1\xFF" "0.0.0.0:0\0", 12), QByteArray("1\xFF" "nowhere\0\0", 11),
        QByteArray(60000, '\\'),
    };
    for (const QByteArray &request : malformed)
        client.writeDatagram(request, master, m_master->port);
    // Goes last, through the same socket. Region 7 holds just server 4, so its answer cannot be
    // mistaken for a reply to one of the malformed requests.
    client.writeDatagram(QByteArray("1\x07" "0.0.0.0:0\0\0", 13), master, m_master->port);

    QVERIFY(client.waitForReadyRead(5000));
    QCOMPARE(client.receiveDatagram().data(), Header + entry(4) + Zero);
    // Leaves time for late replies, since silence can only be shown by waiting.
    QTest::qWait(200);
    QVERIFY(!client.hasPendingDatagrams());
}

void ToolsTest::masterKeepsItsRateBudget()
{
    QTemporaryFile list;
    // Needs a master of its own, because the budget is counted per address and the shared one has
    // seen requests from this address already.
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"3"_s});
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    for (int i = 0; i < 5; ++i)
        client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, master.port);
    // At 3 a minute the bucket starts with 3 tokens and regains 0.05 a second, about 0.025 during
    // this wait, so the fourth and fifth requests stay refused.
    QTest::qWait(500);
    int answers = 0;
    while (client.hasPendingDatagrams()) {
        client.receiveDatagram();
        ++answers;
    }
    QCOMPARE(answers, 3);
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterRefusesMalformedList()
{
    QTemporaryFile list;
    // The first line is good and the second is not: one bad line makes the master refuse the whole
    // list and exit instead of serving the rest.
    const QString name = writeList(list, "10.0.0.1:1\n10.0.0.2:2 region=9\n");
    const Run result = run(QStringLiteral(KESTRANO_MASTER), {name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(freePort())});
    QCOMPARE(result.code, 1);
    QCOMPARE(result.errors, u"kestrano-master: %1:2: region must be a number from 0 to 7\n"_s.arg(name));
}

void ToolsTest::masterSurvivesFloods()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {});
    const QHostAddress target(QHostAddress::LocalHost);
    const QByteArray valid("1\x07" "0.0.0.0:0\0\0", 13);
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    // One answered request before the measurement, so that what the master allocates for its first
    // answer is not counted as growth.
    QVERIFY(client.writeDatagram(valid, target, master.port) > 0);
    QVERIFY(client.waitForReadyRead(5000));
    client.receiveDatagram();
    const qint64 before = residentKiB(master.process.processId());

    // From another address, so that the well-behaved client keeps its own budget.
    std::vector<std::unique_ptr<QUdpSocket>> flooders;
    for (int i = 0; i < 50; ++i) {
        flooders.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(flooders.back()->bind(QHostAddress(u"127.0.0.2"_s), 0));
    }
    // The prefix is 17 bytes: 12 up to the seed's NUL, then the five of \map\. A map name of 60000
    // letters and the closing NUL follow, so the request is huge but has both its terminators.
    QByteArray hugeFilter("1\xFF" "0.0.0.0:0\0\\map\\", 17);
    hugeFilter += QByteArray(60000, 'm') + '\0';
    for (int round = 0; round < 200; ++round) {
        for (const auto &flooder : flooders) {
            // Odd rounds send valid requests, which spend the flooders' budget; even rounds send
            // junk of 1 to 39 bytes. Both ways of ignoring a request are thus under load.
            flooder->writeDatagram(round % 2 ? valid : QByteArray(1 + round % 40, char(round)), target, master.port);
        }
        flooders.front()->writeDatagram(hugeFilter, target, master.port);
        if (round % 20 == 0) {
            client.writeDatagram(valid, target, master.port);
            QVERIFY2(client.waitForReadyRead(5000), "the master stopped answering");
            QCOMPARE(client.receiveDatagram().data(), Header + entry(4) + Zero);
        }
    }
    // Both figures are in KiB, so the limit is a growth of 16 MiB over some ten thousand
    // datagrams.
    QVERIFY2(residentKiB(master.process.processId()) - before < 16 * 1024, "the master's memory grew");
    QCOMPARE(master.stop(), 0);
}

// Runs with a core application alone: the tests need an event loop for sockets and processes but
// no display.
QTEST_GUILESS_MAIN(ToolsTest)
#include "ToolsTest.moc"

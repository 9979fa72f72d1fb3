// kestrano-query and kestrano-master, run as programs, against each other
// and against peer sockets on 127.0.0.1.

#include "SignalWatcher.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <csignal>
#include <functional>
#include <numeric>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Header("\xFF\xFF\xFF\xFF\x66\x0A", 6);
const QByteArray Zero(6, '\0');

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

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

QString writeList(QTemporaryFile &file, const QByteArray &text)
{
    file.open();
    file.write(text);
    file.flush();
    return file.fileName();
}

struct Run
{
    int code = -1;
    QStringList lines;
    QString errors;
};

// Runs a program to its end while the event loop goes on serving peers;
// `prepare` may set the process up before it starts.
Run run(const QString &program, const QStringList &arguments,
        const std::function<void(QProcess &)> &prepare = {})
{
    QProcess process;
    if (prepare)
        prepare(process);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {};
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 30000)
        QTest::qWait(5);
    Run result;
    const bool ended = process.state() == QProcess::NotRunning;
    result.code = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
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
                lastRequest = request;
                const QList<QByteArray> replies = m_replies(++requests);
                const auto answer = [this, request, replies] {
                    for (const QByteArray &reply : replies)
                        socket.writeDatagram(request.makeReply(reply));
                };
                if (delayMs > 0)
                    QTimer::singleShot(delayMs, this, answer);
                else
                    answer();
            }
        });
    }

    QUdpSocket socket;
    QNetworkDatagram lastRequest;
    int requests = 0;
    int delayMs = 0; // how long each answer takes

private:
    Replies m_replies;
};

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
    MasterProcess(const QString &list, QStringList arguments,
                  const std::function<void(QProcess &)> &prepare = {})
        : port(freePort())
    {
        if (prepare)
            prepare(process);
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
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Waits until its log holds text, the event loop going on meanwhile.
    bool waitForLog(const QString &text, int ms = 10000)
    {
        return QTest::qWaitFor([&] {
            log += QString::fromLocal8Bit(process.readAllStandardError());
            return log.contains(text);
        }, ms);
    }

    quint16 port;
    QProcess process;
    QString log;
};

// Writes text over the file at path; whether it was written whole.
bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A list of count servers 10.N.N.N:27015 whose last octets start at first.
QByteArray manyServers(int count, int first = 0)
{
    QByteArray text;
    for (int i = first; i < first + count; ++i)
        text += u"10.%1.%2.%3:27015\n"_s.arg(i >> 16).arg((i >> 8) & 255).arg(i & 255).toLatin1();
    return text;
}

// One request for the page after seed, asked of the master on port; the
// page's lines.
QStringList page(quint16 port, const QByteArray &seed)
{
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    client.writeDatagram(QByteArray("1\xFF", 2) + seed + QByteArray("\0\0", 2), QHostAddress::LocalHost, port);
    if (!client.waitForReadyRead(5000))
        return {u"no answer"_s};
    const QByteArray reply = client.receiveDatagram().data();
    QStringList lines;
    for (qsizetype at = 6; at + 6 <= reply.size(); at += 6) {
        const auto *b = reinterpret_cast<const unsigned char *>(reply.constData() + at);
        lines << u"%1.%2.%3.%4:%5"_s.arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]).arg(b[4] << 8 | b[5]);
    }
    return lines;
}

} // namespace

class ToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void queriesTheMaster_data();
    void queriesTheMaster();
    void printsJson();
    void maxServersBoundsTheList_data();
    void maxServersBoundsTheList();
    void saysHowTheRunEnded_data();
    void saysHowTheRunEnded();
    void pagesThroughPeers_data();
    void pagesThroughPeers();
    void ignoresStrangers();
    void nothingListeningEndsTheRunAtOnce_data();
    void nothingListeningEndsTheRunAtOnce();
    void slowMasterCountsOnce();
    void singleRequestIsBounded();
    void failedWritesAreAnError_data();
    void failedWritesAreAnError();
    void interruptedRunPrintsWhatArrived_data();
    void interruptedRunPrintsWhatArrived();
    void progressKeepsToItsLine();
    void usageErrors_data();
    void usageErrors();
    void commandLines_data();
    void commandLines();
    void masterAnswersOnlyValidRequests();
    void masterKeepsItsRateBudget();
    void masterLetsNewcomersIntoAFullSourceTable();
    void masterRefusesMalformedList_data();
    void masterRefusesMalformedList();
    void masterReadsAListWithAByteOrderMark();
    void masterRefusesPagesThatCannotBeRead_data();
    void masterRefusesPagesThatCannotBeRead();
    void masterAnswersFromTheAddressAskedFor();
    void masterLogsWhatItDoes();
    void masterListensOnABareAddress();
    void masterDropsJunkBeforeReadingIt();
    void lettersFoldTheSameInAnyLocale();
    void masterSurvivesFloods();
    void oneFloodingAddressLocksNoOneOut();
    void masterReloadsItsList_data();
    void masterReloadsItsList();
    void masterAnswersWhileALargeListLoads();
    void seedThatLeftGoesOnWhereItStood();
    void masterCountsDuplicateLines();
    void masterEndsCleanly_data();
    void masterEndsCleanly();
    void masterReloadsAfterASignalDuringStartUp();
    void masterTellsTheServiceManager();
    void aSecondTerminationSignalIsNotWaitedFor();

private:
    QTemporaryFile m_list;
    std::unique_ptr<MasterProcess> m_master;
};

void ToolsTest::initTestCase()
{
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
    QTest::newRow("not full, or no limit") << all + QStringList{u"--not-full"_s} << QList<int>{1, 2, 4, 5};
    QTest::newRow("empty") << all + QStringList{u"--empty"_s} << QList<int>{1, 5};
    QTest::newRow("whitelisted") << all + QStringList{u"--whitelisted"_s} << QList<int>{3};
    QTest::newRow("filters together") << all + QStringList{u"--secure"_s, u"--linux"_s} << QList<int>{4};
    QTest::newRow("one request") << QStringList{u"--timeout"_s, u"0.3"_s} << QList<int>{1, 2};
    // The end marker ends the run at once: these would wait an hour, or stop short, otherwise.
    QTest::newRow("one request of a list that ends, long timeout")
        << QStringList{u"--region"_s, u"7"_s, u"--timeout"_s, u"3600"_s} << QList<int>{4};
    QTest::newRow("the last page is the page limit")
        << QStringList{u"--region"_s, u"EUROPE"_s, u"--max-pages"_s, u"1"_s} << QList<int>{2, 3};
}

void ToolsTest::queriesTheMaster()
{
    QFETCH(QStringList, arguments);
    QFETCH(QList<int>, servers);
    const Run result = query(m_master->port, arguments);
    QStringList expected;
    for (int n : servers)
        expected << line(n);
    QCOMPARE(result.lines, expected);
    QCOMPARE(result.code, 0);
    QVERIFY2(!result.errors.contains(u"partial"_s), qPrintable(result.errors));
}

void ToolsTest::printsJson()
{
    const Run result = query(m_master->port, {u"--all"_s, u"--region"_s, u"3"_s, u"--format"_s, u"json"_s});
    QCOMPARE(result.code, 0);
    const QString json = result.lines.join(QString());
    QVERIFY2(json.contains(u"\"entries\": [        \"10.0.0.2:2\",        \"10.0.0.3:3\"    ]"_s), qPrintable(json));
    QVERIFY(json.contains(u"\"complete\": true"_s));
    QVERIFY(json.contains(u"\"pages\": 1"_s));
    QVERIFY(json.contains(u"\"region\": 3"_s));

    // The selections as fields, beside the raw filter.
    const Run named = query(m_master->port, {u"--all"_s, u"--region"_s, u"europe"_s, u"--map"_s, u"Harbor"_s,
                                             u"--secure"_s, u"--not-full"_s, u"--format"_s, u"json"_s});
    const QJsonObject asked = QJsonDocument::fromJson(named.lines.join(QString()).toUtf8()).object()
                                  .value(u"query"_s).toObject();
    const QJsonObject expected{
        {u"master"_s, u"127.0.0.1:%1"_s.arg(m_master->port)}, {u"region"_s, 3}, {u"region_name"_s, u"Europe"_s},
        {u"secure"_s, true}, {u"map"_s, u"Harbor"_s}, {u"linux"_s, false}, {u"not_empty"_s, false},
        {u"not_full"_s, true}, {u"empty"_s, false}, {u"whitelisted"_s, false},
        {u"filter"_s, u"\\secure\\1\\map\\Harbor\\full\\1"_s}, {u"all"_s, true}};
    QCOMPARE(asked, expected);
}

void ToolsTest::maxServersBoundsTheList_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("maxServers");
    QTest::addColumn<int>("pages");
    QTest::newRow("text, within a page") << u"text"_s << 6000 << 3;
    QTest::newRow("json, within a page") << u"json"_s << 6000 << 3;
    QTest::newRow("text, at the end of a page") << u"text"_s << 5456 << 3;
}

void ToolsTest::maxServersBoundsTheList()
{
    // A master whose every page brings 2,728 new servers, and never ends.
    FakeMaster master([](int n) {
        QByteArray page = Header;
        for (int i = 0; i < 2728; ++i)
            page += QByteArray("\x0A", 1) + char(n) + char(i >> 8) + char(i) + QByteArray("\x69\x87", 2);
        return QList<QByteArray>{page};
    });
    QFETCH(QString, format);
    QFETCH(int, maxServers);
    QFETCH(int, pages);
    const Run result = query(master.socket.localPort(), {u"--all"_s, u"--max-servers"_s, QString::number(maxServers),
                                                         u"--format"_s, format});
    QCOMPARE(result.code, 4);
    QVERIFY2(result.errors.contains(u"%1 servers from %2 pages, then --max-servers stopped the run"_s
                                        .arg(maxServers).arg(pages)), qPrintable(result.errors));
    if (format == u"text"_s) {
        QCOMPARE(result.lines.size(), maxServers);
    } else {
        const QJsonObject document = QJsonDocument::fromJson(result.lines.join(QString()).toUtf8()).object();
        QCOMPARE(document.value(u"entries"_s).toArray().size(), maxServers);
        QCOMPARE(document.value(u"complete"_s), QJsonValue(false));
    }
    QCOMPARE(master.requests, pages);
}

void ToolsTest::saysHowTheRunEnded_data()
{
    // What stderr says, with stdout and stderr on a terminal or not.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("says");
    QTest::newRow("one page of more, not on a terminal")
        << QStringList{u"--timeout"_s, u"0.3"_s} << false
        << u"kestrano-query: 2 servers from 1 page; the master has more: --all lists them all\n"_s;
    QTest::newRow("one page of more, on a terminal")
        << QStringList{u"--timeout"_s, u"0.3"_s} << true
        << u"kestrano-query: 2 servers from 1 page; the master has more: --all lists them all"_s;
    QTest::newRow("a whole list, on a terminal") << QStringList{u"--all"_s} << true
                                                 << u"kestrano-query: 5 servers from 3 pages in "_s;
    QTest::newRow("a whole list, not on a terminal") << QStringList{u"--all"_s} << false << QString();
    QTest::newRow("nothing matches, on a terminal") << QStringList{u"--all"_s, u"--map"_s, u"nosuchmap"_s} << true
                                                    << u"kestrano-query: 0 servers in "_s;
}

void ToolsTest::saysHowTheRunEnded()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, terminal);
    QFETCH(QString, says);
    arguments << u"--master"_s << u"127.0.0.1:%1"_s.arg(m_master->port);
    QString errors;
    if (terminal) {
        // script gives the tool a terminal; what it shows is stdout and stderr together.
        const QString command = QStringLiteral(KESTRANO_QUERY) + u' ' + arguments.join(u' ');
        const Run result = run(u"script"_s, {u"-qefc"_s, command, u"/dev/null"_s});
        QCOMPARE(result.code, 0);
        errors = result.lines.join(u'\n');
    } else {
        const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments);
        QCOMPARE(result.code, 0);
        errors = result.errors;
    }
    QVERIFY2(says.isEmpty() ? errors.isEmpty() : errors.contains(says), qPrintable(errors));
}

void ToolsTest::pagesThroughPeers_data()
{
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QList<int>>("servers");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::newRow("pages with the last address as seed") << 0 << QList<int>{1, 2, 3} << 0 << 2;
    QTest::newRow("a seed loop ends") << 1 << QList<int>{1, 2} << 4 << 3;
    QTest::newRow("a dropped page is asked for again") << 2 << QList<int>{1} << 0 << 2;
    QTest::newRow("a master that goes silent") << 3 << QList<int>{1, 2} << 4 << 3;
    QTest::newRow("no reply at all") << 4 << QList<int>{} << 3 << 2;
    QTest::newRow("garbage shorter than a header") << 5 << QList<int>{} << 3 << 2;
    QTest::newRow("empty pages") << 6 << QList<int>{} << 4 << 2;
    QTest::newRow("oversized datagrams only") << 7 << QList<int>{} << 3 << 2;
    QList<int> forty(40);
    std::iota(forty.begin(), forty.end(), 1);
    QTest::newRow("pages that never end") << 8 << forty << 4 << 20;
    QTest::newRow("junk and other headers are no reply") << 9 << QList<int>{1} << 0 << 1;
    QTest::newRow("each page twice") << 10 << QList<int>{1, 2, 3} << 0 << 2;
    QTest::newRow("a stale copy of page 1 before page 2") << 11 << QList<int>{1, 2, 3} << 0 << 2;
    QTest::newRow("the end marker ends the page") << 12 << QList<int>{1} << 0 << 1;
}

void ToolsTest::pagesThroughPeers()
{
    QFETCH(int, behaviour);
    QFETCH(QList<int>, servers);
    QFETCH(int, code);
    QFETCH(int, requests);
    FakeMaster master([behaviour](int n) -> QList<QByteArray> {
        switch (behaviour) {
        case 0: return {n == 1 ? Header + entry(1) + entry(2) : Header + entry(3) + Zero};
        case 1: return {Header + entry(1) + entry(2)};
        case 2: return n == 1 ? QList<QByteArray>{} : QList<QByteArray>{Header + entry(1) + Zero};
        case 3: return n == 1 ? QList<QByteArray>{Header + entry(1) + entry(2)} : QList<QByteArray>{};
        case 5: return {QByteArray("junk")};
        case 6: return {Header};
        case 7: return {QByteArray(16385, '\x01'), QByteArray(60000, '\x02')};
        case 8: return {Header + entry(2 * n - 1) + entry(2 * n)};
        case 9: return {QByteArray("hello, this is not a master reply!"),
                        QByteArray("\xDE\xAD\xBE\xEF\x00\x00", 6) + entry(7), Header + entry(1) + Zero};
        case 10:
        case 11: {
            const QByteArray first = Header + entry(1) + entry(2);
            if (n == 1)
                return behaviour == 10 ? QList<QByteArray>{first, first} : QList<QByteArray>{first};
            const QByteArray last = Header + entry(3) + Zero;
            return behaviour == 10 ? QList<QByteArray>{last, last} : QList<QByteArray>{first, last};
        }
        case 12: return {Header + entry(1) + Zero + entry(2)};
        default: return {};
        }
    });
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
    if (behaviour == 8)
        QVERIFY2(result.errors.contains(u"--max-pages stopped the run"_s), qPrintable(result.errors));
    if (behaviour == 3)
        QVERIFY2(result.errors.contains(u"stopped answering"_s), qPrintable(result.errors));
    if (behaviour == 0)
        QVERIFY(master.lastRequest.data().contains("10.0.0.2:2"));
}

void ToolsTest::nothingListeningEndsTheRunAtOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("one request") << QStringList{};
    QTest::newRow("--all") << QStringList{u"--all"_s};
}

void ToolsTest::nothingListeningEndsTheRunAtOnce()
{
#if !KESTRANO_BATCHED_UDP
    QSKIP("only the Linux endpoint reads the system's port unreachable");
#endif
    // With an hour's time-out, only the system's word can end the run in time.
    QFETCH(QStringList, arguments);
    const quint16 port = freePort();
    const Run result = query(port, arguments + QStringList{u"--timeout"_s, u"3600"_s});
    QCOMPARE(result.code, 3);
    QCOMPARE(result.errors, u"kestrano-query: nothing listens on 127.0.0.1:%1\n"_s.arg(port));
}

void ToolsTest::ignoresStrangers()
{
    QUdpSocket stranger;
    FakeMaster master([&](int) -> QList<QByteArray> {
        stranger.writeDatagram(Header + entry(9), master.lastRequest.senderAddress(),
                               quint16(master.lastRequest.senderPort()));
        QTest::qWait(50);
        return {Header + entry(1) + Zero};
    });
    const Run result = query(master.socket.localPort(), {u"--all"_s, u"--timeout"_s, u"1"_s});
    QCOMPARE(result.lines, QStringList{line(1)});
    QCOMPARE(result.code, 0);
}

void ToolsTest::slowMasterCountsOnce()
{
    // Each answer comes after the query has asked again, so both the
    // request and its retry are answered: the copy brings nothing new.
    FakeMaster master([](int n) -> QList<QByteArray> {
        return {n <= 2 ? Header + entry(1) + entry(2) : Header + entry(3) + Zero};
    });
    master.delayMs = 500;
    const Run result = query(master.socket.localPort(),
                             {u"--all"_s, u"--timeout"_s, u"0.2"_s, u"--retries"_s, u"3"_s});
    QCOMPARE(result.lines, QStringList({line(1), line(2), line(3)}));
    QCOMPARE(result.code, 0);
}

void ToolsTest::singleRequestIsBounded()
{
    // Without --all, a master that keeps sending new servers is cut off.
    FakeMaster master([](int) {
        QList<QByteArray> pages;
        for (int k = 1; k <= 30; ++k)
            pages << Header + entry(2 * k - 1) + entry(2 * k);
        return pages;
    });
    const Run result = query(master.socket.localPort(), {u"--timeout"_s, u"5"_s, u"--max-pages"_s, u"20"_s});
    QCOMPARE(result.lines.size(), 40);
    QCOMPARE(result.code, 4);
    QVERIFY2(result.errors.contains(u"--max-pages stopped the run"_s), qPrintable(result.errors));
    QCOMPARE(master.requests, 1);
}

void ToolsTest::failedWritesAreAnError_data()
{
    QTest::addColumn<QString>("output"); // a file, or "pipe" for a pipe whose reader has gone
    QTest::addColumn<QString>("format");
    QTest::newRow("full disk, text") << u"/dev/full"_s << u"text"_s;
    QTest::newRow("full disk, json") << u"/dev/full"_s << u"json"_s;
    QTest::newRow("closed pipe, SIGPIPE ignored") << u"pipe"_s << u"text"_s;
}

void ToolsTest::failedWritesAreAnError()
{
    QFETCH(QString, output);
    QFETCH(QString, format);
    FakeMaster master([](int n) { return QList<QByteArray>{Header + entry(2 * n - 1) + entry(2 * n)}; });
    const QStringList arguments = {u"--all"_s, u"--format"_s, format, u"--max-pages"_s, u"50"_s,
                                   u"--master"_s, u"127.0.0.1:%1"_s.arg(master.socket.localPort())};
    Run result;
    if (output == u"pipe"_s) {
        // A shell that ignores SIGPIPE, as some do, passes that on.
        result = run(u"/bin/sh"_s, QStringList{u"-c"_s, u"trap '' PIPE; exec \"$0\" \"$@\" | true"_s,
                                               QStringLiteral(KESTRANO_QUERY)} + arguments);
    } else {
        result = run(QStringLiteral(KESTRANO_QUERY), arguments,
                     [&](QProcess &process) { process.setStandardOutputFile(output); });
    }
    QVERIFY2(result.errors.contains(u"kestrano-query: cannot write the list: "_s), qPrintable(result.errors));
    if (output != u"pipe"_s)
        QCOMPARE(result.code, 5);
    // It stops asking as soon as the output fails.
    QVERIFY2(master.requests <= (format == u"json"_s ? 50 : 2), qPrintable(QString::number(master.requests)));
}

void ToolsTest::interruptedRunPrintsWhatArrived_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("code");
    QTest::newRow("SIGINT, json") << int(SIGINT) << u"json"_s << 130;
    QTest::newRow("SIGTERM, text") << int(SIGTERM) << u"text"_s << 143;
}

void ToolsTest::interruptedRunPrintsWhatArrived()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, format);
    QFETCH(int, code);
    FakeMaster master([](int n) { return n == 1 ? QList<QByteArray>{Header + entry(1) + entry(2)} : QList<QByteArray>{}; });
    QProcess process;
    process.start(QStringLiteral(KESTRANO_QUERY),
                  {u"--all"_s, u"--format"_s, format, u"--timeout"_s, u"60"_s,
                   u"--master"_s, u"127.0.0.1:%1"_s.arg(master.socket.localPort())});
    QTRY_COMPARE_WITH_TIMEOUT(master.requests, 2, 10000);

    ::kill(pid_t(process.processId()), signalNumber);

    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), code);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(errors.contains(u"interrupted; the list is partial: 2 servers from 1 page"_s), qPrintable(errors));
    if (format == u"json"_s) {
        // A whole document, streamed: what arrived, then whether it is complete.
        QJsonParseError error;
        const QJsonObject document = QJsonDocument::fromJson(out.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(out));
        QCOMPARE(document.value(u"entries"_s).toArray(), QJsonArray({u"10.0.0.1:1"_s, u"10.0.0.2:2"_s}));
        QCOMPARE(document.value(u"complete"_s), QJsonValue(false));
        QVERIFY(out.indexOf(u"\"entries\""_s) < out.indexOf(u"\"complete\""_s));
    } else {
        QCOMPARE(out, u"10.0.0.1:1\n10.0.0.2:2\n"_s);
    }
    QCOMPARE(master.requests, 2);
}

void ToolsTest::progressKeepsToItsLine()
{
    // On a terminal (script gives it one) the progress line is cleared
    // before a server line is written to the same terminal.
    FakeMaster master([](int n) {
        return QList<QByteArray>{n == 1 ? Header + entry(1) : Header + entry(2) + Zero};
    });
    const QString command = u"%1 --all --master 127.0.0.1:%2"_s.arg(QStringLiteral(KESTRANO_QUERY))
                                .arg(master.socket.localPort());
    const Run result = run(u"script"_s, {u"-qefc"_s, command, u"/dev/null"_s});
    QCOMPARE(result.code, 0);
    const QString screen = result.lines.join(u'\n');
    for (QString shown : result.lines) {
        // What the terminal shows of a line: the text after its last clearing.
        shown = shown.mid(shown.lastIndexOf(u"\r\u001b[K"_s) + 1).remove(u"\u001b[K"_s).trimmed();
        QVERIFY2(!shown.contains(u"servers1"_s) && !shown.contains(u"server10"_s), qPrintable(screen));
    }
    QVERIFY2(screen.contains(u"kestrano-query: 1 page, 1 server"_s), qPrintable(screen));
    QVERIFY2(screen.contains(u"\r\u001b[K10.0.0.2:2"_s), qPrintable(screen));
}

void ToolsTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown region") << QStringList{u"--region"_s, u"Atlantis"_s} << u"Atlantis"_s;
    QTest::newRow("unknown region, the names listed") << QStringList{u"--region"_s, u"Atlantis"_s}
                                                      << u"give one of \"USA East\", \"USA West\""_s;
    QTest::newRow("a trailing blank in the master") << QStringList{u"--master"_s, u"127.0.0.1:27010 "_s}
                                                    << u"holds a blank"_s;
    QTest::newRow("region code too big") << QStringList{u"--region"_s, u"256"_s} << u"0 to 255"_s;
    QTest::newRow("timeout not a number") << QStringList{u"--timeout"_s, u"soon"_s} << u"at most 3600"_s;
    QTest::newRow("timeout zero") << QStringList{u"--timeout"_s, u"0"_s} << u"above 0"_s;
    QTest::newRow("timeout nan") << QStringList{u"--timeout"_s, u"nan"_s} << u"above 0 and at most 3600"_s;
    QTest::newRow("timeout infinite") << QStringList{u"--timeout"_s, u"inf"_s} << u"at most 3600"_s;
    QTest::newRow("timeout above the limit") << QStringList{u"--timeout"_s, u"4000"_s} << u"at most 3600"_s;
    QTest::newRow("negative retries") << QStringList{u"--retries"_s, u"-1"_s} << u"0 to 100"_s;
    QTest::newRow("unknown format") << QStringList{u"--format"_s, u"xml"_s} << u"text or json"_s;
    QTest::newRow("port out of range") << QStringList{u"--master"_s, u"localhost:70000"_s} << u"1 to 65535"_s;
    QTest::newRow("port 0") << QStringList{u"--master"_s, u"127.0.0.1:0"_s} << u"1 to 65535"_s;
    QTest::newRow("IPv6 address") << QStringList{u"--master"_s, u"::1"_s} << u"IPv6 masters are not supported"_s;
    QTest::newRow("IPv6 in brackets") << QStringList{u"--master"_s, u"[::1]:27010"_s} << u"IPv6"_s;
    QTest::newRow("empty host") << QStringList{u"--master"_s, u":27010"_s} << u"HOST"_s;
    QTest::newRow("map with a backslash") << QStringList{u"--map"_s, u"old\\mill"_s} << u"backslash"_s;
    QTest::newRow("request too long") << QStringList{u"--map"_s, QString(16367, u'm')}
                                      << u"the request would be 16385 bytes; a master reads at most 16384"_s;
    QTest::newRow("unknown option") << QStringList{u"--colour"_s} << u"colour"_s;
    QTest::newRow("no servers allowed") << QStringList{u"--max-servers"_s, u"0"_s} << u"at least 1"_s;
    QTest::newRow("stray argument") << QStringList{u"servers"_s} << u"servers"_s;
}

void ToolsTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    FakeMaster master([](int) { return QList<QByteArray>{Header + entry(1) + Zero}; });
    arguments.prepend(u"--master=127.0.0.1:%1"_s.arg(master.socket.localPort()));
    const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments);
    QCOMPARE(result.code, 2);
    QVERIFY(result.lines.isEmpty());
    QVERIFY2(result.errors.startsWith(u"kestrano-query: "_s) && result.errors.count(u'\n') == 1,
             qPrintable(result.errors));
    QVERIFY2(result.errors.contains(says), qPrintable(result.errors));
    QCOMPARE(master.requests, 0);
}

void ToolsTest::commandLines_data()
{
    // Rows that run without a display; stdout and stderr must start with
    // what is given (an empty text: must be empty).
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    const QString window = QStringLiteral(KESTRANO_WINDOW);
    const QString client = QStringLiteral(KESTRANO_QUERY);
    const QString master = QStringLiteral(KESTRANO_MASTER);
    const QList<std::pair<const char *, QString>> programs = {
        {"kestrano", window}, {"kestrano-query", client}, {"kestrano-master", master}};
    for (const auto &[name, path] : programs) {
        for (const QString &help : {u"--help"_s, u"--help-all"_s, u"-h"_s}) {
            QTest::addRow("%s %s", name, qPrintable(help))
                << path << QStringList{help} << 0 << u"Usage: %1 [options]"_s.arg(QLatin1String(name)) << QString();
        }
        for (const QString &version : {u"--version"_s, u"-V"_s}) {
            QTest::addRow("%s %s", name, qPrintable(version))
                << path << QStringList{version} << 0 << u"%1 1.0.2"_s.arg(QLatin1String(name)) << QString();
        }
        QTest::addRow("%s --bogus", name)
            << path << QStringList{u"--bogus"_s} << 2 << QString()
            << u"%1: Unknown option 'bogus'. See %1 --help.\n"_s.arg(QLatin1String(name));
    }
    QTest::newRow("kestrano-query's help names defaults and regions")
        << client << QStringList{u"--help"_s} << 0
        << u"Usage: kestrano-query [options]\nAsks a master server for game servers and prints one a.b.c.d:port "
           "line each.\nRegions: \"USA East\", \"USA West\", \"South America\", \"Europe\", \"Asia\", "
           "\"Australia\", \"Middle East\", \"Africa\", \"All world\".\n"_s << QString();
    QTest::newRow("kestrano without a display")
        << window << QStringList{} << 1 << QString()
        << u"kestrano: no display found: neither DISPLAY nor WAYLAND_DISPLAY is set. "
           "Run it on a desktop, or use kestrano-query.\n"_s;
}

void ToolsTest::commandLines()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"QT_QPA_PLATFORM"_s})
        environment.remove(variable);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY(process.waitForFinished(30000));
    const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == code, qPrintable(stdErr));
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr == err, qPrintable(stdErr));
}

void ToolsTest::masterAnswersOnlyValidRequests()
{
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    const QHostAddress master(QHostAddress::LocalHost);
    const QList<QByteArray> malformed = {
        QByteArray(), QByteArray("1"), QByteArray("2\xFF" "0.0.0.0:0\0\0", 13),
        QByteArray("1\xFF" "0.0.0.0:0\0", 12), QByteArray("1\xFF" "nowhere\0\0", 11),
        QByteArray(60000, '\\'),
    };
    for (const QByteArray &request : malformed)
        client.writeDatagram(request, master, m_master->port);
    client.writeDatagram(QByteArray("1\x07" "0.0.0.0:0\0\0", 13), master, m_master->port);

    QVERIFY(client.waitForReadyRead(5000));
    QCOMPARE(client.receiveDatagram().data(), Header + entry(4) + Zero);
    QTest::qWait(200);
    QVERIFY(!client.hasPendingDatagrams());
}

void ToolsTest::masterKeepsItsRateBudget()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"3"_s});
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    for (int i = 0; i < 5; ++i)
        client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, master.port);
    QTest::qWait(500);
    int answers = 0;
    while (client.hasPendingDatagrams()) {
        client.receiveDatagram();
        ++answers;
    }
    QCOMPARE(answers, 3);
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterLetsNewcomersIntoAFullSourceTable()
{
    // One request from each of more addresses than the master tracks, each
    // spending its whole budget: then a newcomer must still be answered.
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"1"_s});
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    constexpr int Flooders = 4097;
    for (int i = 0; i < Flooders; ++i) {
        QUdpSocket flooder;
        QVERIFY(flooder.bind(QHostAddress(u"127.1.%1.%2"_s.arg(i / 250).arg(i % 250 + 1)), 0));
        QCOMPARE(flooder.writeDatagram(request, QHostAddress::LocalHost, master.port), qint64(request.size()));
    }
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram(request, QHostAddress::LocalHost, master.port);
    QVERIFY(client.waitForReadyRead(10000));
    QCOMPARE(master.stop(), 0);
    master.log += QString::fromLocal8Bit(master.process.readAllStandardError());
    QVERIFY2(master.log.contains(u"answered %1 requests"_s.arg(Flooders + 1)), qPrintable(master.log));
    QVERIFY2(master.log.contains(u"refused 0 over budget, forgot 2 sources to make room in a full table"_s),
             qPrintable(master.log));
}

void ToolsTest::masterRefusesMalformedList_data()
{
    QTest::addColumn<QByteArray>("text"); // empty: /dev/zero, a file without end or line break
    QTest::addColumn<QString>("error");
    QTest::newRow("bad field") << QByteArray("10.0.0.1:1\n10.0.0.2:2 region=9\n")
                               << u"2: region must be a number from 0 to 7"_s;
    QTest::newRow("the end marker as a server") << QByteArray("10.0.0.1:1\n0.0.0.0:0\n")
                                                << u"2: 0.0.0.0:0 marks the end of a list; it is no server"_s;
    QTest::newRow("a line too long") << QByteArray("10.0.0.1:1 map=") + QByteArray(5000, 'm')
                                     << u"1: the line is longer than 4096 bytes"_s;
    QTest::newRow("no line break, no end") << QByteArray() << u"1: the line is longer than 4096 bytes"_s;
    QTest::newRow("a malformed line deep in a long list")
        << manyServers(99989) + "10.0.0.1:1 region=8\n" + manyServers(10, 200000)
        << u"99990: region must be a number from 0 to 7"_s;
}

void ToolsTest::masterRefusesMalformedList()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QTemporaryFile list;
    const QString name = text.isEmpty() ? u"/dev/zero"_s : writeList(list, text);
    const Run result = run(QStringLiteral(KESTRANO_MASTER), {name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(freePort())});
    QCOMPARE(result.code, 1);
    QCOMPARE(result.errors, u"kestrano-master: %1:%2\n"_s.arg(name, error));
}

void ToolsTest::masterReadsAListWithAByteOrderMark()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, QByteArray("\xEF\xBB\xBF") + ListText), {});
    const Run result = query(master.port, {u"--all"_s, u"--region"_s, u"7"_s});
    QCOMPARE(result.lines, QStringList{line(4)});
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterRefusesPagesThatCannotBeRead_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("code");
    QTest::newRow("the largest that fits") << u"2728"_s << 0;
    QTest::newRow("one more") << u"2729"_s << 2;
}

void ToolsTest::masterRefusesPagesThatCannotBeRead()
{
    QFETCH(QString, page);
    QFETCH(int, code);
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += u"10.1.%1.%2:27015\n"_s.arg(i / 256).arg(i % 256).toLatin1();
    QTemporaryFile list;
    MasterProcess master(writeList(list, text), {u"--page"_s, page});
    if (code == 2) {
        QVERIFY(master.process.waitForFinished(10000));
        QCOMPARE(master.process.exitCode(), 2);
        QVERIFY(master.process.readAllStandardError().contains("--page takes at most 2728"));
        return;
    }
    const Run result = query(master.port, {u"--all"_s});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.lines.size(), 3000);
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterAnswersFromTheAddressAskedFor()
{
#if !KESTRANO_BATCHED_UDP
    QSKIP("only the batched reads learn where a request was sent");
#endif
    QTemporaryFile list;
    const quint16 port = freePort();
    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    master.start(QStringLiteral(KESTRANO_MASTER), {writeList(list, ListText), u"--listen"_s, u"0.0.0.0:%1"_s.arg(port)});
    QVERIFY(master.waitForReadyRead(10000));
    for (const QString &address : {u"127.0.0.1"_s, u"127.0.0.2"_s, u"127.0.0.3"_s}) {
        const Run result = run(QStringLiteral(KESTRANO_QUERY),
                               {u"--all"_s, u"--master"_s, u"%1:%2"_s.arg(address).arg(port), u"--timeout"_s, u"1"_s});
        QCOMPARE(result.lines.size(), 5);
        QCOMPARE(result.code, 0);
    }
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
}

void ToolsTest::masterLogsWhatItDoes()
{
    QTemporaryFile list;
    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    master.start(QStringLiteral(KESTRANO_MASTER),
                 {writeList(list, ListText), u"--listen"_s, u"localhost:0"_s, u"--verbose"_s, u"--page"_s, u"4"_s});
    // With --verbose, a line says the list is loading before it is served.
    QString started;
    QVERIFY(QTest::qWaitFor([&] {
        if (master.canReadLine() || master.waitForReadyRead(100))
            started = QString::fromLocal8Bit(master.readLine());
        return started.contains(u"serving"_s);
    }, 10000));
    const QRegularExpression bound(u"serving 5 servers from .* on 127\\.0\\.0\\.1:(\\d+)\n"_s);
    const QRegularExpressionMatch match = bound.match(started);
    QVERIFY2(match.hasMatch(), qPrintable(started));
    const quint16 port = match.captured(1).toUShort();
    QVERIFY(port != 0);

    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    // The malformed one first: once the others are answered, it has been read.
    client.writeDatagram(QByteArray("1\xFF" "nowhere\0\0", 11), QHostAddress::LocalHost, port);
    client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    client.writeDatagram(QByteArray("1\x07" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    client.writeDatagram(QByteArray("1\x02" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    for (int replies = 0; replies < 3; ++replies) {
        QVERIFY(client.hasPendingDatagrams() || client.waitForReadyRead(5000));
        client.receiveDatagram();
    }
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
    const QString log = QString::fromLocal8Bit(master.readAllStandardError());
    QVERIFY2(log.contains(u"region 255, after 0.0.0.0:0, 4 servers\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"region 7, after 0.0.0.0:0, 1 server, end of list\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"region 2, after 0.0.0.0:0, 0 servers, end of list\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"answered 3 requests, failed to send 0, ignored 1 malformed, refused 0 over budget"_s),
             qPrintable(log));
}

void ToolsTest::masterDropsJunkBeforeReadingIt()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {});
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    // Another first byte, too short, too long: no request can look so.
    for (const QByteArray &junk : {QByteArray("2\xFF" "0.0.0.0:0\0\0", 13), QByteArray("1\0", 2),
                                   QByteArray(20000, '1')})
        client.writeDatagram(junk, QHostAddress::LocalHost, master.port);
    client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, master.port);
    QVERIFY(client.waitForReadyRead(10000));
    QCOMPARE(master.stop(), 0);
    master.log += QString::fromLocal8Bit(master.process.readAllStandardError());
#if KESTRANO_BATCHED_UDP
    // The kernel's socket filter dropped them: the master never saw them.
    QVERIFY2(master.log.contains(u"answered 1 requests, failed to send 0, ignored 0 malformed"_s), qPrintable(master.log));
#else
    // Without a socket filter they are read, then refused.
    QVERIFY2(master.log.contains(u"answered 1 requests, failed to send 0, ignored 3 malformed"_s), qPrintable(master.log));
#endif
}

void ToolsTest::masterListensOnABareAddress()
{
    QTemporaryFile list;
    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    master.start(QStringLiteral(KESTRANO_MASTER), {writeList(list, ListText), u"--listen"_s, u"127.0.0.5"_s});
    QVERIFY(master.waitForReadyRead(10000));
    const QString started = QString::fromLocal8Bit(master.readLine());
    QVERIFY2(started.endsWith(u" on 127.0.0.5:27010\n"_s), qPrintable(started));
    const Run result = run(QStringLiteral(KESTRANO_QUERY), {u"--all"_s, u"--master"_s, u"127.0.0.5"_s});
    QCOMPARE(result.lines.size(), 5);
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
    QCOMPARE(master.exitCode(), 0);
}

void ToolsTest::lettersFoldTheSameInAnyLocale()
{
#ifndef KESTRANO_TEST_LOCALES
    QSKIP("no Turkish locale could be made here (install locales)");
#else
    // In Turkish, 'I' lowercases to a dotless i: protocol text must not follow.
    const auto turkish = [](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"LOCPATH"_s, QStringLiteral(KESTRANO_TEST_LOCALES));
        environment.insert(u"LC_ALL"_s, u"tr_TR.UTF-8"_s);
        process.setProcessEnvironment(environment);
    };
    QTemporaryFile list;
    const QString name = writeList(list, "10.0.0.1:1 region=4 map=ISLAND\n10.0.0.2:2 region=4 map=harbor\n");
    const quint16 port = freePort();
    QProcess master;
    turkish(master);
    master.setReadChannel(QProcess::StandardError);
    master.start(QStringLiteral(KESTRANO_MASTER), {name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)});
    QVERIFY(master.waitForReadyRead(10000));
    const QString masterAddress = u"127.0.0.1:%1"_s.arg(port);
    const Run byMap = run(QStringLiteral(KESTRANO_QUERY), {u"--all"_s, u"--map"_s, u"island"_s, u"--master"_s, masterAddress},
                          turkish);
    QCOMPARE(byMap.lines, QStringList{line(1)});
    const Run byRegion = run(QStringLiteral(KESTRANO_QUERY), {u"--all"_s, u"--region"_s, u"ASIA"_s, u"--master"_s, masterAddress},
                             turkish);
    QVERIFY2(byRegion.code == 0, qPrintable(byRegion.errors));
    QCOMPARE(byRegion.lines.size(), 2);
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
#endif
}

void ToolsTest::masterSurvivesFloods()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {});
    const QHostAddress target(QHostAddress::LocalHost);
    const QByteArray valid("1\x07" "0.0.0.0:0\0\0", 13);
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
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
    QByteArray hugeFilter("1\xFF" "0.0.0.0:0\0\\map\\", 17);
    hugeFilter += QByteArray(60000, 'm') + '\0';
    for (int round = 0; round < 200; ++round) {
        for (const auto &flooder : flooders) {
            flooder->writeDatagram(round % 2 ? valid : QByteArray(1 + round % 40, char(round)), target, master.port);
        }
        flooders.front()->writeDatagram(hugeFilter, target, master.port);
        if (round % 20 == 0) {
            client.writeDatagram(valid, target, master.port);
            QVERIFY2(client.waitForReadyRead(5000), "the master stopped answering");
            QCOMPARE(client.receiveDatagram().data(), Header + entry(4) + Zero);
        }
    }
    QVERIFY2(residentKiB(master.process.processId()) - before < 16 * 1024, "the master's memory grew");
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::oneFloodingAddressLocksNoOneOut()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {});
    // One flooder on another address sends one-byte junk as fast as it can.
    std::atomic<bool> flooding = true;
    std::thread flooder([&, port = master.port] {
        const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(QHostAddress(u"127.0.0.2"_s).toIPv4Address());
        ::bind(socket, reinterpret_cast<sockaddr *>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        // 64 datagrams a system call, as a flooding program would send them.
        char junk = 'x';
        iovec vector{&junk, 1};
        std::vector<mmsghdr> batch(64);
        for (mmsghdr &message : batch) {
            message.msg_hdr.msg_name = &to;
            message.msg_hdr.msg_namelen = sizeof to;
            message.msg_hdr.msg_iov = &vector;
            message.msg_hdr.msg_iovlen = 1;
        }
        while (flooding) {
            ::sendmmsg(socket, batch.data(), unsigned(batch.size()), 0);
#if !KESTRANO_BATCHED_UDP
            // Reads of one datagram a call drain far less than this sends, and
            // the system then drops requests with the junk: the flood is kept to
            // what they read, so that the test is of the master, not the buffer.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
#endif
        }
        ::close(socket);
    });
    QTest::qWait(300);

    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    // Batched reads keep up with the flood; reads of one datagram a call do
    // not, and the system drops what overflows its buffer, requests as well
    // as junk, so there the client asks again, as kestrano-query does.
#if KESTRANO_BATCHED_UDP
    constexpr int Tries = 1;
#else
    constexpr int Tries = 3;
#endif
    int answered = 0;
    for (int i = 0; i < 10; ++i) {
        for (int attempt = 0; attempt < Tries; ++attempt) {
            client.writeDatagram(QByteArray("1\x07" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, master.port);
            if (client.waitForReadyRead(2000)) {
                client.receiveDatagram();
                ++answered;
                break;
            }
        }
    }
    flooding = false;
    flooder.join();
    QCOMPARE(answered, 10);
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterReloadsItsList_data()
{
    // What is done to the list file, and what the master serves afterwards.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("served");
    QTest::newRow("SIGHUP") << u"SIGHUP"_s << u"loaded 5 servers from"_s << 5;
    QTest::newRow("written in place") << u"write"_s << u"loaded 2 servers from"_s << 2;
    QTest::newRow("replaced by rename") << u"rename"_s << u"loaded 2 servers from"_s << 2;
    QTest::newRow("a malformed line keeps the old list")
        << u"malformed"_s << u"list.txt:2: region must be a number from 0 to 7; still serving the 5 servers loaded before"_s
        << 5;
    QTest::newRow("a removed file keeps the old list, a new one is taken")
        << u"remove"_s << u"loaded 2 servers from"_s << 2;
    QTest::newRow("a half-written last line keeps the old list")
        << u"half"_s << u"list.txt:2: the last line has no line break: the file may be half written; "
                        "still serving the 5 servers loaded before"_s << 5;
    QTest::newRow("an emptied file keeps the old list")
        << u"empty"_s << u"list.txt: the file is empty, as a writer leaves it before it writes; "
                         "send SIGHUP to serve an empty list; still serving the 5 servers loaded before"_s << 5;
    QTest::newRow("SIGHUP takes an empty file") << u"empty, SIGHUP"_s << u"loaded 0 servers from"_s << 0;
    QTest::newRow("a copy with the same size and times (cp -p)") << u"copy"_s << u"loaded 5 servers from"_s << 5;
}

void ToolsTest::masterReloadsItsList()
{
    QFETCH(QString, change);
    QFETCH(QString, logged);
    QFETCH(int, served);
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, ListText));
    MasterProcess master(name, {});
    QVERIFY(master.waitForLog(u"serving 5 servers"_s));
    const QByteArray twoServers = "10.0.0.8:8\n10.0.0.9:9\n";

    if (change == u"SIGHUP"_s) {
        ::kill(pid_t(master.process.processId()), SIGHUP);
    } else if (change == u"write"_s) {
        QVERIFY(writeFile(name, twoServers));
    } else if (change == u"rename"_s) {
        QVERIFY(writeFile(name + u".new"_s, twoServers));
        QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    } else if (change == u"malformed"_s) {
        QVERIFY(writeFile(name, "10.0.0.8:8\n10.0.0.9:9 region=9\n"));
    } else if (change == u"half"_s) {
        QVERIFY(writeFile(name, "10.0.0.8:8\n10.0.0.9:9"));
    } else if (change.startsWith(u"empty"_s)) {
        QVERIFY(writeFile(name, {}));
        if (change.endsWith(u"SIGHUP"_s)) {
            QVERIFY(master.waitForLog(u"the file is empty"_s));
            ::kill(pid_t(master.process.processId()), SIGHUP);
        }
    } else if (change == u"copy"_s) {
        // Another list of the same length, given the old file's times, then renamed over it.
        const QDateTime modified = QFileInfo(name).lastModified();
        QVERIFY(writeFile(name + u".new"_s, QByteArray(ListText).replace("10.0.0.1:1 ", "10.0.0.6:6 ")));
        QFile copy(name + u".new"_s);
        QVERIFY(copy.open(QIODevice::ReadWrite) && copy.setFileTime(modified, QFileDevice::FileModificationTime));
        copy.close();
        QCOMPARE(QFileInfo(name + u".new"_s).size(), QFileInfo(name).size());
        QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    } else if (change == u"remove"_s) {
        QVERIFY(QFile::remove(name));
        QVERIFY(master.waitForLog(u"list.txt: No such file or directory; still serving the 5 servers loaded before"_s));
        QVERIFY(writeFile(name, twoServers));
    }

    QVERIFY2(master.waitForLog(logged), qPrintable(master.log));
    const Run result = query(master.port, {u"--all"_s});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.lines.size(), served);
    QCOMPARE(master.process.state(), QProcess::Running);
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterAnswersWhileALargeListLoads()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(300000)));
    MasterProcess master(name, {u"--rate"_s, u"1000000"_s});
    QVERIFY(master.waitForLog(u"serving 300000 servers"_s, 30000));

    ::kill(pid_t(master.process.processId()), SIGHUP);
    int answered = 0;
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    for (int i = 0; i < 40; ++i) {
        client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, master.port);
        if (client.waitForReadyRead(5000)) {
            client.receiveDatagram();
            ++answered;
        }
        QTest::qWait(10);
    }
    QVERIFY2(master.waitForLog(u"loaded 300000 servers"_s, 30000), qPrintable(master.log));
    QCOMPARE(answered, 40);
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::seedThatLeftGoesOnWhereItStood()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(6)));
    MasterProcess master(name, {u"--page"_s, u"2"_s});
    QCOMPARE(page(master.port, "0.0.0.0:0"), QStringList({u"10.0.0.0:27015"_s, u"10.0.0.1:27015"_s}));

    // The server that was the last of page 1 leaves before page 2 is asked for.
    QVERIFY(writeFile(name, "10.0.0.0:27015\n" + manyServers(4, 2)));
    QVERIFY(master.waitForLog(u"loaded 5 servers"_s));

    QCOMPARE(page(master.port, "10.0.0.1:27015"), QStringList({u"10.0.0.2:27015"_s, u"10.0.0.3:27015"_s}));
    QCOMPARE(page(master.port, "10.0.0.4:27015"), QStringList({u"10.0.0.5:27015"_s, u"0.0.0.0:0"_s}));
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterCountsDuplicateLines()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, QByteArray(ListText) + "10.0.0.2:2 region=7\n10.0.0.2:2 region=6\n"), {});
    QVERIFY2(master.waitForLog(u"serving 5 servers (2 duplicate lines dropped)"_s), qPrintable(master.log));
    // The last line for an address is the one served.
    const Run result = query(master.port, {u"--all"_s, u"--region"_s, u"6"_s});
    QCOMPARE(result.lines, QStringList{line(2)});
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterEndsCleanly_data()
{
    // What the master is doing when SIGTERM comes.
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("doing");
    QTest::newRow("idle") << 5 << u"idle"_s;
    QTest::newRow("answering a stream of requests") << 5 << u"answering"_s;
    QTest::newRow("loading at start") << 1000000 << u"start"_s;
    QTest::newRow("loading again") << 1000000 << u"reload"_s;
}

void ToolsTest::masterEndsCleanly()
{
    QFETCH(int, servers);
    QFETCH(QString, doing);
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(servers)));
    MasterProcess master(name, {u"--verbose"_s, u"--rate"_s, u"1000000"_s});
    QVERIFY(master.waitForLog(doing == u"start"_s ? u"loading"_s : u"serving"_s, 60000));
    std::atomic<bool> asking = false;
    std::thread client;
    if (doing == u"reload"_s) {
        ::kill(pid_t(master.process.processId()), SIGHUP);
        QVERIFY(QTest::qWaitFor([&] {
            master.waitForLog(u"loading"_s, 0);
            return master.log.count(u"kestrano-master: loading"_s) == 2;
        }, 10000));
    } else if (doing == u"answering"_s) {
        asking = true;
        client = std::thread([&asking, port = master.port] {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            while (asking)
                ::sendto(fd, "1\xFF" "0.0.0.0:0\0\0", 13, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            ::close(fd);
        });
        QVERIFY(master.waitForLog(u"after 0.0.0.0:0"_s));
    }
    ::kill(pid_t(master.process.processId()), SIGTERM);
    const bool ended = master.process.waitForFinished(60000);
    asking = false;
    if (client.joinable())
        client.join();
    QVERIFY(ended);
    QCOMPARE(master.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(master.process.exitCode(), 0);

    // The summary is the last word, and it counts every answer logged before it.
    master.log += QString::fromLocal8Bit(master.process.readAllStandardError());
    const QStringList lines = master.log.split(u'\n', Qt::SkipEmptyParts);
    const QRegularExpression summary(u"^kestrano-master: answered (\\d+) requests, "_s);
    const QRegularExpressionMatch match = summary.match(lines.last());
    QVERIFY2(match.hasMatch(), qPrintable(master.log.right(2000)));
    QCOMPARE(lines.filter(summary).size(), 1);
    QCOMPARE(lines.filter(u", after 0.0.0.0:0, "_s).size(), match.captured(1).toInt());
    QVERIFY2(!master.log.contains(u"loaded"_s), qPrintable(master.log.right(2000)));
}

void ToolsTest::masterReloadsAfterASignalDuringStartUp()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(200000)));
    MasterProcess master(name, {u"--verbose"_s});
    QVERIFY(master.waitForLog(u"loading"_s));
    ::kill(pid_t(master.process.processId()), SIGHUP);
    QVERIFY2(master.waitForLog(u"loaded 200000 servers"_s, 60000), qPrintable(master.log));
    QVERIFY(master.log.indexOf(u"serving 200000 servers"_s) < master.log.indexOf(u"loaded 200000 servers"_s));
    QCOMPARE(master.stop(), 0);
}

void ToolsTest::masterTellsTheServiceManager()
{
#ifndef Q_OS_LINUX
    QSKIP("systemd's notify protocol is Linux only");
#endif
    // The service manager's end of the notify protocol: a datagram socket
    // whose path the master finds in NOTIFY_SOCKET.
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(u"notify"_s));
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QVERIFY(::bind(manager, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    const auto next = [manager]() -> QString {
        pollfd ready{manager, POLLIN, 0};
        if (::poll(&ready, 1, 30000) != 1)
            return u"nothing"_s;
        char text[512];
        const auto size = ::recv(manager, text, sizeof text, 0);
        return QString::fromUtf8(text, size < 0 ? 0 : qsizetype(size));
    };

    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {}, [&](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"NOTIFY_SOCKET"_s, QString::fromLocal8Bit(path));
        process.setProcessEnvironment(environment);
    });
    QCOMPARE(next(), u"READY=1\nSTATUS=serving 5 servers"_s);
    ::kill(pid_t(master.process.processId()), SIGHUP);
    QCOMPARE(next(), u"RELOADING=1\nSTATUS=loading again; serving 5 servers"_s);
    QCOMPARE(next(), u"READY=1\nSTATUS=serving 5 servers"_s);
    QCOMPARE(master.stop(), 0);
    QCOMPARE(next(), u"STOPPING=1\nSTATUS=stopping"_s);
    ::close(manager);
}

void ToolsTest::aSecondTerminationSignalIsNotWaitedFor()
{
    // The watcher reports the first SIGTERM and leaves the next to the
    // system, which ends the process: a way out when a clean end hangs.
    SignalWatcher watcher({SIGTERM});
    QVERIFY(watcher.isWatching());
    QSignalSpy received(&watcher, &SignalWatcher::received);
    struct sigaction action {};
    QVERIFY(::sigaction(SIGTERM, nullptr, &action) == 0);
    QVERIFY(action.sa_handler != SIG_DFL);

    QVERIFY(::raise(SIGTERM) == 0);
    QVERIFY(received.wait(10000));
    QCOMPARE(received.first().first().toInt(), SIGTERM);
    QVERIFY(::sigaction(SIGTERM, nullptr, &action) == 0);
    QVERIFY(action.sa_handler == SIG_DFL);
}

QTEST_GUILESS_MAIN(ToolsTest)
#include "ToolsTest.moc"

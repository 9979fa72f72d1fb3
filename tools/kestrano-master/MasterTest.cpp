// kestrano-master, run as a program, asked by peer sockets on 127.0.0.1
// and by kestrano-query.

#include "ToolTestSupport.h"

#include <QFile>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <optional>
#include <csignal>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class MasterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void masterAnswersOnlyValidRequests();
    void masterKeepsItsRateBudget();
    void masterKeepsEverySourceToItsBudget_data();
    void masterKeepsEverySourceToItsBudget();
    void masterLogsTheFirstRefusalWithoutVerbose();
    void aNetworkSharesOneBudget_data();
    void aNetworkSharesOneBudget();
    void aNetworkHasOneBudgetOnAnyThread_data();
    void aNetworkHasOneBudgetOnAnyThread();
    void masterKeepsToItsSendCeiling_data();
    void masterKeepsToItsSendCeiling();
    void masterRefusesLimitsItCannotKeep_data();
    void masterRefusesLimitsItCannotKeep();
    void masterRefusesMalformedList_data();
    void masterRefusesMalformedList();
    void masterReadsAListWithAByteOrderMark();
    void masterReportsEveryBadLine_data();
    void masterReportsEveryBadLine();
    void anEmptyListIsWarnedOf_data();
    void anEmptyListIsWarnedOf();
    void checkAsRootWarnsOfAListOthersCannotRead_data();
    void checkAsRootWarnsOfAListOthersCannotRead();
    void checkEndsAtTheFirstSignal_data();
    void checkEndsAtTheFirstSignal();
    void checkSaysWhatItCouldNotWrite();
    void masterRefusesPagesThatCannotBeRead_data();
    void masterRefusesPagesThatCannotBeRead();
    void masterAnswersFromTheAddressAskedFor();
    void masterLogsWhatItDoes();
    void aLogNotReadHoldsUpNoAnswer_data();
    void aLogNotReadHoldsUpNoAnswer();
    void aLogNeverReadStopsNothing();
    void masterDropsJunkBeforeReadingIt();
    void masterListensOnABareAddress();
    void masterHelpGivesTheDefaults();
    void lettersFoldTheSameInAnyLocale();
    void masterSurvivesFloods();
    void oneFloodingAddressLocksNoOneOut();
    void masterReloadsItsList_data();
    void masterReloadsItsList();
    void masterAnswersWhileALargeListLoads();
    void masterKeepsASignalBehindAChange();
    void masterLoadsRegularFilesOnly_data();
    void masterLoadsRegularFilesOnly();
    void masterTriesAFailedReloadAgain();
    void aLoadWithoutMemoryFails();
    void nothingSpinsOutOfDescriptors();
    void masterSaysOnceWhatItCannotWatch_data();
    void masterSaysOnceWhatItCannotWatch();
    void masterAnswersOnceItsListIsWhole();
    void aClientOfAMasterJustStartedGetsTheWholeList();
    void seedThatLeftGoesOnWhereItStood();
    void masterCountsDuplicateLines();
    void masterEndsCleanly_data();
    void masterEndsCleanly();
    void masterRunsWithItsStandardDescriptorsClosed();
    void masterReloadsAfterASignalDuringStartUp();
    void masterTellsTheServiceManager();

private:
    // Declared before m_master and so destroyed after it: the process object goes first, then the
    // temporary file its master was given.
    QTemporaryFile m_list;
    std::unique_ptr<MasterProcess> m_master;
};

namespace {

const QString RegionFault = u"region must be a number from 0 to 7 or a region name such as \"South America\""_s;
// After the faults of a load that failed, on a line of its own.
const QString StillServing = u"\nkestrano-master: on a change to the file, still serving the 5 servers loaded before"_s;

// The sockets bound to a UDP port of this host, from the system's table.
int socketsOnPort(quint16 port)
{
    QFile table(u"/proc/net/udp"_s);
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    int count = 0;
    for (const QByteArray &line : table.readAll().split('\n'))
        count += line.simplified().split(' ').value(1).endsWith(local.trimmed()) ? 1 : 0;
    return count;
}

// Binds client to 127.0.0.1 and has it ask the master on port for the first
// page and read the answer: its network's budget, and the master's, drawn on.
bool answeredOnce(QUdpSocket &client, quint16 port)
{
    // Port 0 has the system pick a free port. The address matters more: it decides which network's
    // budget the request is drawn from.
    if (!client.bind(QHostAddress::LocalHost, 0))
        return false;
    client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    if (!client.waitForReadyRead(10000))
        return false;
    // Takes the answer off the socket, so that a caller's later hasPendingDatagrams() tells only
    // of answers that came after this one.
    client.receiveDatagram();
    return true;
}

// Why a test that runs the master out of descriptors is skipped under the sanitizers.
[[maybe_unused]] const char *const SanitizersNeedDescriptors =
    "the sanitizers test memory through a pipe of their own, which a process out of descriptors cannot make";

// Starts kestrano-master with arguments, its standard error a pipe of one
// page whose read end, non-blocking, is returned (-1 if none could be made).
int startLoggingToAPipe(QProcess &master, const QStringList &arguments)
{
    int log[2];
    if (::pipe(log) != 0)
        return -1;
    ::fcntl(log[1], F_SETPIPE_SZ, 4096);
    ::fcntl(log[0], F_SETFL, O_NONBLOCK);
    master.setChildProcessModifier([log] {
        ::dup2(log[1], STDERR_FILENO);
        ::close(log[0]);
        ::close(log[1]);
    });
    master.start(QStringLiteral(KESTRANO_MASTER), arguments);
    ::close(log[1]);
    if (!master.waitForStarted()) {
        ::close(log[0]);
        return -1;
    }
    return log[0];
}

// Adds to text what descriptor holds now; on a blocking one, all until its end.
void readAvailable(int descriptor, QByteArray &text)
{
    char buffer[65536];
    for (ssize_t size; (size = ::read(descriptor, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size);
}

// Starts checker on a check of list, a "*.stall" file whose reads wait
// until a "*.go" file is there; whether the check is under way: the list open.
bool startStalledCheck(QProcess &checker, const QString &list)
{
    checker.setProcessEnvironment(preloading(QStringLiteral(KESTRANO_READ_STALL)));
    checker.start(QStringLiteral(KESTRANO_MASTER), {u"--check"_s, list});
    if (!checker.waitForStarted())
        return false;
    const QDir descriptors(u"/proc/%1/fd"_s.arg(checker.processId()));
    return QTest::qWaitFor([&] {
        const QStringList open = descriptors.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        return std::any_of(open.begin(), open.end(), [&](const QString &descriptor) {
            return QFile::symLinkTarget(descriptors.filePath(descriptor)) == list;
        });
    }, 10000);
}

// Lets process pid take headroom bytes more address space than it has now.
bool limitAddressSpace(qint64 pid, rlim_t headroom)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmSize:");
    if (at < 0)
        return false;
    const rlim_t size = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().split(' ').value(0).toULongLong();
    rlimit limit {};
    if (::prlimit(pid_t(pid), RLIMIT_AS, nullptr, &limit) != 0)
        return false;
    limit.rlim_cur = size * 1024 + headroom;
    return ::prlimit(pid_t(pid), RLIMIT_AS, &limit, nullptr) == 0;
}

// The processor time process pid has had, user and system, in clock ticks.
qint64 processorTicks(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    constexpr int UserTimeAfterName = 14 - 3;
    return fields.value(UserTimeAfterName).toLongLong() + fields.value(UserTimeAfterName + 1).toLongLong();
}

// Lowers process pid's limit of descriptors to its lowest free one: every
// one it has stays open, and the next it opens is one too many. (Lower
// still, poll() would refuse the descriptors it watches.) The limit before.
std::optional<rlimit> fillDescriptors(qint64 pid)
{
    rlimit limit {};
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &limit) != 0)
        return {};
    const QStringList open = QDir(u"/proc/%1/fd"_s.arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    rlim_t lowestFree = 0;
    while (open.contains(QString::number(lowestFree)))
        ++lowestFree;
    const rlimit full{lowestFree, limit.rlim_max};
    if (::prlimit(pid_t(pid), RLIMIT_NOFILE, &full, nullptr) != 0)
        return {};
    return limit;
}

} // namespace

void MasterTest::initTestCase()
{
    // The fixture's process may already have ended when this returns, so its state is checked
    // first, then its log, which is shown if the list was not served.
    m_master = startFixtureMaster(m_list);
    QCOMPARE(m_master->process.state(), QProcess::Running);
    QVERIFY2(m_master->log.contains(u"serving"_s), qPrintable(m_master->log));
}

void MasterTest::cleanupTestCase()
{
    QCOMPARE(m_master->stop(), 0);
}

void MasterTest::masterAnswersOnlyValidRequests()
{
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    const QHostAddress master(QHostAddress::LocalHost);
    // One fault each: nothing at all, the first byte alone, another first byte, a filter without
    // its NUL (12 bytes instead of 13), a seed that is no address, and a datagram far past the
    // length of a request.
    const QList<QByteArray> malformed = {
        QByteArray(), QByteArray("1"), QByteArray("2\xFF" "0.0.0.0:0\0\0", 13),
        QByteArray("1\xFF" "0.0.0.0:0\0", 12), QByteArray("1\xFF" "nowhere\0\0", 11),
        QByteArray(60000, '\\'),
    };
    for (const QByteArray &request : malformed)
        client.writeDatagram(request, master, m_master->port);
    // Region 7 holds one server of the fixture's list, so the answer fits one page and is known to
    // the byte: the header, that server's entry, and the zero entry that marks the end of the
    // list.
    client.writeDatagram(QByteArray("1\x07" "0.0.0.0:0\0\0", 13), master, m_master->port);

    QVERIFY(client.waitForReadyRead(5000));
    QCOMPARE(client.receiveDatagram().data(), Header + entry(4) + Zero);
    // The master takes requests in the order they came and loopback keeps
    // it, so an answer to any malformed one would have come first.
    QVERIFY(!client.hasPendingDatagrams());
}

void MasterTest::masterKeepsItsRateBudget()
{
    QTemporaryFile list;
    // Without --verbose only the first refusal of a budget would be logged, and the wait below for
    // two such lines would run out.
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"3"_s, u"--verbose"_s});
    // What comes before the list is whole is left unanswered, and uncounted by the budget.
    QVERIFY2(master.waitForLog(u"serving"_s), qPrintable(master.log));
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    for (int i = 0; i < 5; ++i)
        client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, master.port);
    // Once the last two are refused, every answer has been sent before them.
    QVERIFY2(master.waitUntil([&] { return master.log.count(u"over budget, refused"_s) == 2; }),
             qPrintable(master.log));
    int answers = 0;
    while (client.hasPendingDatagrams()) {
        client.receiveDatagram();
        ++answers;
    }
    // Five requests against a budget of three: the first three are answered and the last two
    // refused. More answers would mean a loose budget, fewer that something other than these
    // requests was charged.
    QCOMPARE(answers, 3);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterKeepsEverySourceToItsBudget_data()
{
    QTest::addColumn<int>("sources");
    QTest::newRow("as many as a table of sources held before") << 4096;
    QTest::newRow("one more") << 4097;
}

// Sources on 127.1.0.0/16 take turns for three rounds at one request a
// minute each: however many ask, none gets more than its budget. The
// verbose log says what became of each request: the test reads it as it
// sends, so that the master is never held up writing it, and counts the
// answers each address got.
void MasterTest::masterKeepsEverySourceToItsBudget()
{
    QFETCH(int, sources);
    QTemporaryFile list;
    // A prefix of 32 gives each address a budget of its own. With the default of 24, the 250
    // sources that share their first three numbers would share one budget too, and nearly all
    // would be refused in the first round.
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"1"_s, u"--rate-prefix"_s, u"32"_s, u"--verbose"_s});
    QVERIFY2(master.waitForLog(u"serving"_s), qPrintable(master.log));
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    // Linux takes all of 127/8 as its own, so a socket may send from any of them.
    const auto source = [](int n) { return QHostAddress(u"127.1.%1.%2"_s.arg(n / 250).arg(n % 250 + 1)); };
    // With --verbose each well-formed request ends in one of these two lines, so their sum is the
    // number of requests the master has dealt with.
    const auto outcomes = [&] { return master.log.count(u": region "_s) + master.log.count(u": over budget"_s); };
    // At most this many requests are under way before the log is read again. That stays well below
    // the 4096 lines the master's log can queue, where a dropped line would leave outcomes() short
    // of sent for good, and it keeps the master's socket buffer from overflowing.
    constexpr int Chunk = 100;
    QElapsedTimer clock;
    clock.start();
    // The inner loop moves sent on, so the outer one has no step of its own. With 4097 sources,
    // 12291 requests go in 122 chunks of 100 and a last one of 91; a chunk may end one round and
    // begin the next.
    for (int sent = 0; sent < 3 * sources;) {
        for (const int end = std::min(sent + Chunk, 3 * sources); sent < end; ++sent) {
            // A new socket for each request, closed before its answer can be read: the outcome is
            // taken from the log instead. The source port changes from round to round, which must
            // not matter, as the budget goes by address.
            QUdpSocket client;
            QVERIFY(client.bind(source(sent % sources), 0));
            QCOMPARE(client.writeDatagram(request, QHostAddress::LocalHost, master.port), qint64(request.size()));
        }
        QVERIFY2(master.waitUntil([&] { return outcomes() >= sent; }, 60000), qPrintable(master.log.right(2000)));
    }
    // A budget comes back a minute after it was spent, should this run take that long.
    const int budget = 1 + int(clock.elapsed() / 60000);

    // MultilineOption makes ^ match at the start of each line of the log, not only at its
    // beginning. The first capture is the address without its port, the second what became of the
    // request.
    const QRegularExpression outcome(u"^kestrano-master: (127\\.1\\.\\d+\\.\\d+):\\d+: (region|over budget)"_s,
                                     QRegularExpression::MultilineOption);
    QHash<QString, int> answers;
    int answered = 0;
    // Answers among the first round's requests, where no source has yet spent anything itself, so
    // that a refusal comes from sharing a budget with another. The check below wants nine in ten:
    // 3686 of 4096, or 3687 of 4097.
    int firstRound = 0;
    int seen = 0;
    for (const QRegularExpressionMatch &match : outcome.globalMatch(master.log)) {
        if (match.captured(2) == u"region"_s) {
            ++answers[match.captured(1)];
            ++answered;
            // Adds one only while fewer lines than there are sources have been seen. This works
            // because the master takes requests in order and its log keeps that order, so the
            // first lines are the first round's.
            firstRound += seen < sources;
        }
        ++seen;
    }
    QCOMPARE(seen, 3 * sources);
    // A QHash iterator dereferences to its value, so the elements compared are the counts, and
    // key() then names the address with the most answers.
    const auto most = std::max_element(answers.cbegin(), answers.cend());
    // Were no source answered, the hash would be empty and the next line would dereference its
    // end.
    QVERIFY(most != answers.cend());
    QVERIFY2(*most <= budget, qPrintable(u"%1 was answered %2 times"_s.arg(most.key()).arg(*most)));
    // Sources that share a slot share its budget: about one in sixteen of
    // 4,096. Far fewer answers would mean that most sources share.
    QVERIFY2(firstRound >= sources * 9 / 10, qPrintable(QString::number(firstRound)));
    QCOMPARE(master.stop(), 0);
    // The summary is written as the master ends, after the last read of its log, so what is left
    // in the pipe has to be added before the summary can be looked for.
    master.log += QString::fromLocal8Bit(master.process.readAllStandardError());
    // The summary has to agree with the lines counted: each request not answered was refused, with
    // none lost, malformed or failed in between.
    QVERIFY2(master.log.contains(u"answered %1 requests, failed to send 0, ignored 0 malformed, refused %2 over budget"_s
                                     .arg(answered).arg(3 * sources - answered)),
             qPrintable(master.log.right(500)));
}

// Without --verbose, the first refusal of a source's budget is logged; the
// ones that follow within the minute are only counted.
void MasterTest::masterLogsTheFirstRefusalWithoutVerbose()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"1"_s});
    QVERIFY2(master.waitForLog(u"serving"_s), qPrintable(master.log));
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    QUdpSocket client;
    // Spends the only request of the budget and takes its answer off the socket, so that what
    // follows is refused and the last check sees no answer left over.
    QVERIFY(answeredOnce(client, master.port));
    for (int i = 0; i < 3; ++i)
        client.writeDatagram(request, QHostAddress::LocalHost, master.port);
    // The port is part of the expected line, which shows that the refusal logged is of this
    // client.
    const QString refused = u"kestrano-master: 127.0.0.1:%1: over budget, refused; more refusals of its budget "
                            "in the next minute are counted, not logged\n"_s.arg(client.localPort());
    QVERIFY2(master.waitForLog(refused), qPrintable(master.log));
    QCOMPARE(master.stop(), 0);
    master.log += QString::fromLocal8Bit(master.process.readAllStandardError());
    // Counted only after the master has ended, when no further line can come.
    QCOMPARE(master.log.count(u"over budget, refused"_s), 1);
    // The first refusal is certain, as its line was seen, but the master may be stopped before it
    // reads the other two: hence 1, 2 or 3. Held back stays at 0 because refusals after a budget's
    // first ask for no line, and so are not among those the lines a second limit.
    QVERIFY2(master.log.contains(QRegularExpression(u"refused [123] over budget, .*held back 0 lines"_s)),
             qPrintable(master.log));
    QVERIFY(!client.hasPendingDatagrams());
}

void MasterTest::aNetworkSharesOneBudget_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("second"); // the source after 127.0.0.1
    QTest::addColumn<bool>("answered");
    QTest::newRow("a /24 by default") << QStringList() << u"127.0.0.2"_s << false;
    QTest::newRow("the next /24") << QStringList() << u"127.0.1.1"_s << true;
    QTest::newRow("one budget an address") << QStringList{u"--rate-prefix"_s, u"32"_s} << u"127.0.0.2"_s << true;
    QTest::newRow("a /16") << QStringList{u"--rate-prefix"_s, u"16"_s} << u"127.0.1.1"_s << false;
    QTest::newRow("the next /16") << QStringList{u"--rate-prefix"_s, u"16"_s} << u"127.1.0.1"_s << true;
}

// 127.0.0.1 spends its network's budget of one request; the second source
// is answered only if it is of another network.
void MasterTest::aNetworkSharesOneBudget()
{
    QFETCH(QStringList, options);
    QFETCH(QString, second);
    QFETCH(bool, answered);
    QTemporaryFile list;
    // --verbose logs the second source's request whichever way it goes, so the test can wait for
    // one line instead of waiting out a time in which no answer came.
    MasterProcess master(writeList(list, ListText), QStringList{u"--rate"_s, u"1"_s, u"--verbose"_s} + options);
    QVERIFY2(master.waitForLog(u"serving"_s), qPrintable(master.log));
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    QUdpSocket first;
    QVERIFY(answeredOnce(first, master.port));
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(second), 0));
    other.writeDatagram(request, QHostAddress::LocalHost, master.port);
    // Address and port of the second source begin its log line, which keeps it apart from the line
    // about the first source's answer.
    const QString from = u"kestrano-master: %1:%2: "_s.arg(second).arg(other.localPort());
    QVERIFY2(master.waitUntil([&] { return master.log.contains(from); }), qPrintable(master.log));
    // Both outcomes are checked, so that a line of another kind, such as a failure to send, fails
    // the row whichever answer it expects.
    QCOMPARE(master.log.contains(from + u"region"_s), answered);
    QCOMPARE(master.log.contains(from + u"over budget, refused"_s), !answered);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::aNetworkHasOneBudgetOnAnyThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
#if KESTRANO_BATCHED_UDP
    QTest::newRow("two threads") << 2;
    QTest::newRow("five threads") << 5;
#endif
}

// The port has a socket a thread, and 320 requests from 16 addresses of one
// /24, from a port each, draw on one budget of 60, refilled at one a second
// as the test goes, whichever socket each would have reached.
void MasterTest::aNetworkHasOneBudgetOnAnyThread()
{
    QFETCH(int, threads);
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText),
                         {u"--rate"_s, u"60"_s, u"--threads"_s, QString::number(threads), u"--verbose"_s});
    QVERIFY2(master.waitForLog(u"serving"_s), qPrintable(master.log));
    QCOMPARE(socketsOnPort(master.port), threads);
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    std::vector<std::unique_ptr<QUdpSocket>> clients;
    for (int host = 1; host <= 16; ++host) {
        clients.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(clients.back()->bind(QHostAddress(u"127.3.0.%1"_s.arg(host * 13)), 0));
    }
    const auto outcomes = [&] { return master.log.count(u": region "_s) + master.log.count(u": over budget"_s); };
    QElapsedTimer clock;
    clock.start();
    // In rounds small enough for any socket's queue.
    for (int sent = 0; sent < 320;) {
        for (const int end = sent + 80; sent < end; ++sent)
            clients[std::size_t(sent % 16)]->writeDatagram(request, QHostAddress::LocalHost, master.port);
        QVERIFY2(master.waitUntil([&] { return outcomes() >= sent; }), qPrintable(master.log.right(2000)));
    }
    const int refilled = int(clock.elapsed() / 1000) + 1;
    const int answered = int(master.log.count(u": region "_s));
    QVERIFY2(answered >= 60 && answered <= 60 + refilled, qPrintable(QString::number(answered)));
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterKeepsToItsSendCeiling_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("line"); // what the log says of a refusal
    // The first refusal has none before it to report, so its count is 0 whatever number of
    // refusals follows.
    QTest::newRow("quiet") << false
                           << u"over --max-send, refused: the replies to all sources together are at their ceiling "
                              "(0 more refused since the last such line)"_s;
    // The line break at the end belongs to the check: it tells the short line of --verbose from
    // the quiet one, which goes on after the same words.
    QTest::newRow("verbose") << true << u"over --max-send, refused\n"_s;
}

// With a ceiling of one byte a second, the first reply goes and those after
// it are refused, whatever their sources' budgets, counted apart from them.
// Quiet, the first refusal is logged; verbose, each is, and so the test knows
// when all were made.
void MasterTest::masterKeepsToItsSendCeiling()
{
    QFETCH(bool, verbose);
    QFETCH(QString, line);
    QTemporaryFile list;
    QStringList options{u"--rate"_s, u"100"_s, u"--max-send"_s, u"1"_s};
    if (verbose)
        options += u"--verbose"_s;
    MasterProcess master(writeList(list, ListText), options);
    QVERIFY2(master.waitForLog(u"serving"_s), qPrintable(master.log));
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    QUdpSocket client;
    QVERIFY(answeredOnce(client, master.port));
    constexpr int Refused = 20;
    for (int i = 0; i < Refused; ++i)
        client.writeDatagram(request, QHostAddress::LocalHost, master.port);
    const QString from = u"kestrano-master: 127.0.0.1:%1: "_s.arg(client.localPort());
    QVERIFY2(master.waitForLog(from + line), qPrintable(master.log));
    if (verbose) {
        QVERIFY2(master.waitUntil([&] { return master.log.count(from + line) == Refused; }), qPrintable(master.log));
        QCOMPARE(master.stop(), 0);
        master.log += QString::fromLocal8Bit(master.process.readAllStandardError());
        QVERIFY2(master.log.contains(QRegularExpression(u"answered 1 request, failed to send 0, ignored 0 malformed, "
                                                        "refused 0 over budget, .* refused %1 over --max-send,"_s
                                                            .arg(Refused))),
                 qPrintable(master.log));
    } else {
        QCOMPARE(master.stop(), 0);
    }
    QVERIFY(!client.hasPendingDatagrams());
}

void MasterTest::masterRefusesLimitsItCannotKeep_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("says");
    const QString prefix = u"--rate-prefix takes a prefix length from 8 to 32, such as 24 for a /24"_s;
    const QString rate = u"--max-send takes bytes a second, a whole number from 1 to 1000G with k, M or G for "
                         "thousands, millions or billions, such as 10M; not "_s;
    QTest::newRow("a prefix too short") << QStringList{u"--rate-prefix"_s, u"7"_s} << prefix;
    QTest::newRow("a prefix too long") << QStringList{u"--rate-prefix"_s, u"33"_s} << prefix;
    QTest::newRow("a prefix written as a network") << QStringList{u"--rate-prefix"_s, u"/24"_s} << prefix;
    QTest::newRow("no ceiling at all") << QStringList{u"--max-send"_s, u"0"_s} << rate + u"\"0\""_s;
    QTest::newRow("a fraction") << QStringList{u"--max-send"_s, u"1.5M"_s} << rate + u"\"1.5M\""_s;
    QTest::newRow("a unit of bytes") << QStringList{u"--max-send"_s, u"10MB"_s} << rate + u"\"10MB\""_s;
    QTest::newRow("a unit in bits") << QStringList{u"--max-send"_s, u"10Mbit"_s} << rate + u"\"10Mbit\""_s;
    QTest::newRow("past the largest") << QStringList{u"--max-send"_s, u"1001G"_s} << rate + u"\"1001G\""_s;
#if KESTRANO_BATCHED_UDP
    const int mostThreads = 256;
#else
    const int mostThreads = 1; // a port's sockets are not steered by source
#endif
    const QString threads = u"--threads takes a whole number from 1 to %1"_s.arg(mostThreads);
    QTest::newRow("no threads") << QStringList{u"--threads"_s, u"0"_s} << threads;
    QTest::newRow("threads not a number") << QStringList{u"--threads"_s, u"abc"_s} << threads;
    QTest::newRow("more threads than can be") << QStringList{u"--threads"_s, u"100000"_s} << threads;
}

// Each refused before anything is bound or loaded, with exit code 2.
void MasterTest::masterRefusesLimitsItCannotKeep()
{
    QFETCH(QStringList, options);
    QFETCH(QString, says);
    QTemporaryFile list;
    const Run result = run(QStringLiteral(KESTRANO_MASTER), QStringList{writeList(list, ListText)} + options);
    QCOMPARE(result.code, 2);
    // The whole of standard error is compared, so a further line, such as one about the list or
    // the port, would fail the row.
    QCOMPARE(result.errors, u"kestrano-master: "_s + says + u"\n"_s);
}

void MasterTest::masterRefusesMalformedList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    // The number before the message is the line of the file, counted from 1: the first line is
    // good and the second is at fault.
    QTest::newRow("bad field") << QByteArray("10.0.0.1:1\n10.0.0.2:2 region=9\n")
                               << u"2: "_s + RegionFault;
    QTest::newRow("the end marker as a server") << QByteArray("10.0.0.1:1\n0.0.0.0:0\n")
                                                << u"2: 0.0.0.0:0 marks the end of a list; it is no server"_s;
    // 15 bytes before the map name and 5000 of it make a line of 5015 bytes, past the limit of
    // 4096.
    QTest::newRow("a line too long") << QByteArray("10.0.0.1:1 map=") + QByteArray(5000, 'm')
                                     << u"1: the line is longer than 4096 bytes"_s;
    // A device without an end, such as /dev/zero, is no regular file and is refused before it is read.
    QTest::newRow("no line break at all") << QByteArray(1 << 20, '\0') << u"1: the line is longer than 4096 bytes"_s;
    QTest::newRow("a malformed line deep in a long list")
        << manyServers(99989) + "10.0.0.1:1 region=8\n" + manyServers(10, 200000)
        << u"99990: "_s + RegionFault;
}

void MasterTest::masterRefusesMalformedList()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    QTemporaryFile list;
    const QString name = writeList(list, text);
    const Run result = run(QStringLiteral(KESTRANO_MASTER), {name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(freePort())});
    // A list at fault ends the program with 1; a bad option ends it with 2, as
    // masterRefusesLimitsItCannotKeep() expects.
    QCOMPARE(result.code, 1);
    QCOMPARE(result.errors, u"kestrano-master: %1:%2\n"_s.arg(name, error));
}

void MasterTest::masterReportsEveryBadLine_data()
{
    // A list, what --check and the start report on standard error, line by
    // line after "kestrano-master: FILE", and what --check prints.
    QTest::addColumn<QByteArray>("text"); // empty: no such file
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QString>("summary");
    QTest::newRow("a good list") << QByteArray(ListText) << QStringList() << u"5 servers"_s;
    QTest::newRow("four bad lines among good ones")
        << QByteArray("10.0.0.1:1 region=3 map=harbor\n10.0.0.2:2 region=9\n10.0.0.3 map=canyon2\n"
                      "10.0.0.4:4 colour=blue\n10.0.0.5:5\n0.0.0.0:0\n10.0.0.7:7 players=3 max=8\n")
        << QStringList{u":2: "_s + RegionFault, u":3: \"10.0.0.3\" is not an a.b.c.d:port address"_s,
                       u":4: unknown field \"colour\""_s, u":6: 0.0.0.0:0 marks the end of a list; it is no server"_s}
        << u"4 errors, 3 servers on the good lines"_s;
    // Bad lines spread over the chunks the file is read in.
    QByteArray spread;
    QStringList firstTwenty;
    for (int i = 0, line = 0; i < 25; ++i) {
        spread += manyServers(5000, i * 5000) + "10.0.0.1:1 region=8\n";
        line += 5001;
        if (i < 20)
            firstTwenty << u":%1: "_s.arg(line) + RegionFault;
    }
    QTest::newRow("more than twenty") << spread << firstTwenty + QStringList{u": and 5 more"_s}
                                      << u"25 errors, 125000 servers on the good lines"_s;
    // The longest line a list may hold, as Windows editors end it: the rest is read too.
    const QByteArray longest = "10.0.0.9:9 map=" + QByteArray(4096 - 15, 'm');
    // The address and "map=" take 15 bytes and the name 4081, which makes 4096 exactly. The CR
    // before the line feed must not count as part of the line, or this row would fail by one byte.
    QTest::newRow("the longest line, ending in CR LF")
        << longest + "\r\n10.0.0.1:1\r\n10.0.0.2:2\r\n" << QStringList() << u"3 servers"_s;
    // One more 'm' makes 4097 bytes. The good line after it is not among the servers counted, so a
    // line past the limit ends the reading, unlike a line with a bad field.
    QTest::newRow("a line too long, ending in CR LF")
        << longest + "m\r\n10.0.0.1:1\r\n" << QStringList{u":1: the line is longer than 4096 bytes"_s}
        << u"1 error, 0 servers on the good lines"_s;
    // The escape byte is expected back as the four characters \x1b. Written raw, it would have the
    // operator's terminal carry out the sequence the list holds.
    QTest::newRow("escapes in a bad line are shown as such")
        << QByteArray("10.0.0.1:1 \x1b[2J=1\n") << QStringList{u":1: unknown field \"\\x1b[2J\""_s}
        << u"1 error, 0 servers on the good lines"_s;
    QTest::newRow("no line break at the end: taken as it is")
        << QByteArray("10.0.0.1:1\n10.0.0.2:2") << QStringList() << u"2 servers"_s;
    // An empty text stands for a file that is not made. The fault has no line number, as no line
    // was read, yet counts as an error in the summary.
    QTest::newRow("no such file") << QByteArray() << QStringList{u": No such file or directory"_s}
                                  << u"1 error, 0 servers on the good lines"_s;
    QTest::newRow("region names as the clients give them")
        << QByteArray("10.0.0.1:1 region=europe\n10.0.0.2:2 region=\"middle EAST\" map=\"two words\"\n")
        << QStringList() << u"2 servers"_s;
    // Three faults on one line are told in one report, joined by semicolons, and count as one
    // error: the summary counts bad lines, not faults.
    QTest::newRow("every fault of a line")
        << QByteArray("10.0.0.1:1 region=europa secure=yes players=9 max=8\n10.0.0.2:2\n")
        << QStringList{u":1: "_s + RegionFault + u"; secure must be 0 or 1; players=9 is more than max=8"_s}
        << u"1 error, 1 server on the good lines"_s;
    QTest::newRow("one good line, one bad") << QByteArray("10.0.0.1:1\n10.0.0.2:2 secure=2\n")
                                            << QStringList{u":2: secure must be 0 or 1"_s}
                                            << u"1 error, 1 server on the good lines"_s;
}

void MasterTest::masterReportsEveryBadLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, report);
    QFETCH(QString, summary);
    QTemporaryDir folder;
    QVERIFY(openToAll(folder));
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(text.isEmpty() || writeFile(name, text));
    QString expected;
    for (const QString &line : report)
        expected += u"kestrano-master: "_s + name + line + u'\n';

    // --check listens on nothing: the port it is given stays the test's.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::LocalHost, 0));
    const QStringList listen{u"--listen"_s, u"127.0.0.1:%1"_s.arg(holder.localPort())};
    const Run checked = run(QStringLiteral(KESTRANO_MASTER), QStringList{u"--check"_s, name} + listen);
    QCOMPARE(checked.errors, expected);
    QCOMPARE(checked.lines, QStringList{name + u": "_s + summary});
    QCOMPARE(checked.code, report.isEmpty() ? 0 : 1);
    if (report.isEmpty())
        return;
    // The start reports the same, then ends.
    const Run started = run(QStringLiteral(KESTRANO_MASTER), {name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(freePort())});
    QCOMPARE(started.errors, expected);
    QCOMPARE(started.code, 1);
}

void MasterTest::checkEndsAtTheFirstSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("name");
    QTest::newRow("SIGINT") << SIGINT << u"SIGINT"_s;
    QTest::newRow("SIGTERM") << SIGTERM << u"SIGTERM"_s;
}

void MasterTest::checkEndsAtTheFirstSignal()
{
    // The list's reads never return, as on a disk that stopped answering;
    // one signal, as timeout sends it, ends the check.
    QFETCH(int, signalNumber);
    QFETCH(QString, name);
    QTemporaryDir folder;
    const QString list = folder.filePath(u"list.stall"_s);
    QVERIFY(writeFile(list, ListText));
    QProcess checker;
    QVERIFY(startStalledCheck(checker, list));
    ::kill(pid_t(checker.processId()), signalNumber);
    QVERIFY(checker.waitForFinished(10000));
    QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
    QCOMPARE(checker.exitCode(), 128 + signalNumber);
    QCOMPARE(QString::fromLocal8Bit(checker.readAllStandardError()),
             u"kestrano-master: the check of %1 ended on %2\n"_s.arg(list, name));
}

void MasterTest::checkSaysWhatItCouldNotWrite()
{
    QTemporaryFile list;
    // Writes to /dev/full fail with "No space left on device". The list is good, so the exit code
    // of 1 comes only from the result that could not be written; a script that reads the code
    // alone must not take the check for passed.
    const Run result = run(QStringLiteral(KESTRANO_MASTER), {u"--check"_s, writeList(list, ListText)},
                           [](QProcess &process) { process.setStandardOutputFile(u"/dev/full"_s); });
    QCOMPARE(result.errors, u"kestrano-master: cannot write the check's result: No space left on device\n"_s);
    QCOMPARE(result.code, 1);
}

void MasterTest::masterReadsAListWithAByteOrderMark()
{
    QTemporaryFile list;
    // EF BB BF is the byte order mark some editors put before UTF-8 text. Read as part of the
    // first line, it would make that line's address malformed and the start would fail.
    MasterProcess master(writeList(list, QByteArray("\xEF\xBB\xBF") + ListText), {});
    const Run result = query(master.port, {u"--all"_s, u"--region"_s, u"7"_s});
    QCOMPARE(result.lines, QStringList{line(4)});
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterRefusesPagesThatCannotBeRead_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("code");
    // 2728 is the largest page the program takes and 2729 the first it refuses, with the exit code
    // for a bad option.
    QTest::newRow("the largest that fits") << u"2728"_s << 0;
    QTest::newRow("one more") << u"2729"_s << 2;
}

void MasterTest::masterRefusesPagesThatCannotBeRead()
{
    QFETCH(QString, page);
    QFETCH(int, code);
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += u"10.1.%1.%2:27015\n"_s.arg(i / 256).arg(i % 256).toLatin1();
    QTemporaryFile list;
    MasterProcess master(writeList(list, text), {u"--page"_s, page});
    if (code == 2) {
        // The refused option ends the program by itself, so nothing is sent to it and only its end
        // is awaited.
        QVERIFY(master.process.waitForFinished(10000));
        QCOMPARE(master.process.exitCode(), 2);
        QVERIFY(master.process.readAllStandardError().contains("--page takes at most 2728"));
        return;
    }
    const Run result = query(master.port, {u"--all"_s});
    QCOMPARE(result.code, 0);
    // All 3000 have to arrive: if the client could not read a page of the largest size whole,
    // servers would be missing here.
    QCOMPARE(result.lines.size(), 3000);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterAnswersFromTheAddressAskedFor()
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

void MasterTest::masterLogsWhatItDoes()
{
    QTemporaryFile list;
    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    // Port 0 leaves the choice to the system, and the port taken is read from the log. A page of 4
    // is one less than the five servers, so that a first page without the end of the list can be
    // seen as well.
    master.start(QStringLiteral(KESTRANO_MASTER),
                 {writeList(list, ListText), u"--listen"_s, u"localhost:0"_s, u"--verbose"_s, u"--page"_s, u"4"_s});
    // With --verbose, a line says the list is loading before it is served.
    QString started;
    // One line is read at a time and the last one kept, so started ends as the line that says
    // "serving". What follows it stays unread for the checks at the end.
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
    // Three requests that differ in region: all regions fill the page with 4 servers and leave one
    // over, region 7 has one server, and region 2 has none, which still gets an answer holding
    // just the end marker.
    client.writeDatagram(QByteArray("1\xFF" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    client.writeDatagram(QByteArray("1\x07" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    client.writeDatagram(QByteArray("1\x02" "0.0.0.0:0\0\0", 13), QHostAddress::LocalHost, port);
    // A filter comes in the log, with the bytes it may not show as they are written out.
    client.writeDatagram(QByteArray("1\x03" "0.0.0.0:0\0\\map\\har\nbor\x1b\\secure\\1\0", 35),
                         QHostAddress::LocalHost, port);
    // Four answers for five requests, as the malformed one gets none. Waiting for them before
    // SIGTERM makes sure that the master has logged them all.
    for (int replies = 0; replies < 4; ++replies) {
        QVERIFY(client.hasPendingDatagrams() || client.waitForReadyRead(5000));
        client.receiveDatagram();
    }
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
    const QString log = QString::fromLocal8Bit(master.readAllStandardError());
    // The line break right after "servers" matters: it shows that the page is not marked as the
    // end of the list.
    QVERIFY2(log.contains(u"region 255, after 0.0.0.0:0, 4 servers\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"region 7, after 0.0.0.0:0, 1 server, end of list\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"region 2, after 0.0.0.0:0, 0 servers, end of list\n"_s), qPrintable(log));
    // The filter comes back with secure before map, although the request had them the other way
    // round: the log writes out the filters as parsed, not the bytes received. The line feed and
    // the escape byte appear as \x0a and \x1b.
    QVERIFY2(log.contains(u"region 3, after 0.0.0.0:0, filter \\secure\\1\\map\\har\\x0abor\\x1b, "
                          "0 servers, end of list\n"_s), qPrintable(log));
    QVERIFY2(log.contains(u"answered 4 requests, failed to send 0, ignored 1 malformed, refused 0 over budget"_s),
             qPrintable(log));
}

void MasterTest::aLogNotReadHoldsUpNoAnswer_data()
{
    // The master's standard error is a small pipe whose reader has gone
    // (SIGPIPE would end the master), or one whose reader stops reading
    // (a log written where the answers are made would hold them up).
    QTest::addColumn<bool>("readerGone");
    QTest::newRow("a reader that has gone") << true;
    QTest::newRow("a reader that stops reading") << false;
}

void MasterTest::aLogNotReadHoldsUpNoAnswer()
{
    QFETCH(bool, readerGone);
    QTemporaryFile list;
    const quint16 port = freePort();
    QProcess master;
    const int log = startLoggingToAPipe(master, {writeList(list, ListText), u"--listen"_s, u"127.0.0.1:%1"_s.arg(port),
                                                 u"--verbose"_s, u"--rate"_s, u"1000000"_s});
    QVERIFY(log >= 0);
    if (readerGone)
        ::close(log);
    QVERIFY(QTest::qWaitFor([&] { return master.state() != QProcess::Running || page(port, "0.0.0.0:0").size() == 6; }, 30000));
    // Each answer logs a line; more than the log can queue, so that some are dropped.
    for (int n = 0; n < 6000; ++n) {
        if (page(port, "0.0.0.0:0").size() != 6)
            QFAIL(qPrintable(u"request %1 went unanswered"_s.arg(n)));
    }
    QCOMPARE(master.state(), QProcess::Running);
    if (readerGone) {
        ::kill(pid_t(master.processId()), SIGTERM);
        QVERIFY(master.waitForFinished(10000));
        QCOMPARE(master.exitStatus(), QProcess::NormalExit);
        QCOMPARE(master.exitCode(), 0);
        return;
    }
    // Read at last: once the line of a later request is written, so is all
    // that the log took before it, and the summary has room. The log then
    // ends with it, which counts what was dropped.
    QByteArray text;
    QVERIFY2(QTest::qWaitFor([&] {
        readAvailable(log, text);
        if (text.contains("after 10.0.0.5:5"))
            return true;
        page(port, "10.0.0.5:5"); // until one finds room in the log
        return false;
    }, 30000), text.right(300).constData());
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(::fcntl(log, F_SETFL, 0) == 0);
    readAvailable(log, text); // to the end, once the master has ended
    ::close(log);
    QVERIFY(master.waitForFinished(10000));
    QCOMPARE(master.exitStatus(), QProcess::NormalExit);
    QCOMPARE(master.exitCode(), 0);
    const QRegularExpressionMatch dropped =
        QRegularExpression(u"dropped (\\d+) log lines the log could not take\n$"_s).match(QString::fromLocal8Bit(text));
    QVERIFY2(dropped.hasMatch(), text.right(500).constData());
    QVERIFY(dropped.captured(1).toInt() > 0);
}

void MasterTest::aLogNeverReadStopsNothing()
{
    // The master's standard error is a small pipe whose reader holds it
    // open and stops reading once the master serves, as a stopped
    // journalctl -f or a pager does. Every thread logs and every line waits:
    // answers, reloads, scrapes and the end must not.
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, ListText));
    const quint16 port = freePort();
    QProcess master;
    const int log = startLoggingToAPipe(master, {name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(port), u"--verbose"_s,
                                                 u"--rate"_s, u"1000000"_s, u"--metrics"_s, u"127.0.0.1:0"_s});
    QVERIFY(log >= 0);
    QByteArray start;
    QVERIFY(QTest::qWaitFor([&] {
        readAvailable(log, start);
        return start.contains("serving") || master.state() != QProcess::Running;
    }, 30000));
    const QRegularExpressionMatch metrics = QRegularExpression(u"metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"_s).match(QString::fromLatin1(start));
    QVERIFY2(metrics.hasMatch(), start.constData());
    const quint16 metricsPort = metrics.captured(1).toUShort();

    // Lines of some 64 KiB each, a map of escapes as -v shows it, first,
    // while the queue has room for lines: what it holds is bounded in bytes
    // too, not in lines alone.
    const qint64 residentBefore = residentKiB(master.processId());
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    const QByteArray escapes = QByteArray("1\xFF" "0.0.0.0:0\0\\map\\", 17) + QByteArray(16000, '\x1b') + '\0';
    for (int n = 0; n < 2000; ++n) {
        client.writeDatagram(escapes, QHostAddress::LocalHost, port);
        if (!client.waitForReadyRead(10000))
            QFAIL(qPrintable(u"request %1 with a long map went unanswered"_s.arg(n)));
        client.receiveDatagram();
    }
#if !KESTRANO_SANITIZED // AddressSanitizer holds freed memory back (256 MB), so the master grows there anyway
    const qint64 grownKiB = residentKiB(master.processId()) - residentBefore;
    QVERIFY2(grownKiB < 64 * 1024, qPrintable(u"the master grew by %1 KiB"_s.arg(grownKiB)));
#else
    Q_UNUSED(residentBefore);
#endif

    // More lines than the pipe and the queue hold, from the receive thread,
    // the main thread (a burst of SIGHUP, each a load) and Qt.
    for (int n = 0; n < 6000; ++n) {
        if (page(port, "0.0.0.0:0").size() != 6)
            QFAIL(qPrintable(u"request %1 went unanswered"_s.arg(n)));
        if (n % 10 == 0)
            ::kill(pid_t(master.processId()), SIGHUP);
    }
    QVERIFY(writeFile(name + u".new"_s, manyServers(2)));
    QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    QVERIFY(QTest::qWaitFor([&] { return page(port, "0.0.0.0:0").size() == 3; }, 30000));
    const QByteArray figures = scrape(metricsPort);
    QVERIFY2(figures.startsWith("HTTP/1.1 200"), figures.constData());
    QVERIFY2(figures.contains("\nkestrano_master_servers 2\n"), figures.constData());
    const QRegularExpressionMatch dropped =
        QRegularExpression(u"\nkestrano_master_log_lines_dropped_total (\\d+)\n"_s).match(QString::fromLatin1(figures));
    QVERIFY2(dropped.hasMatch() && dropped.captured(1).toInt() > 0, figures.constData());

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
    QVERIFY2(ending.elapsed() < 1000, qPrintable(u"ended %1 ms after SIGTERM"_s.arg(ending.elapsed())));
    QCOMPARE(master.exitStatus(), QProcess::NormalExit);
    QCOMPARE(master.exitCode(), 0);
    ::close(log);
}

void MasterTest::masterDropsJunkBeforeReadingIt()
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
    QVERIFY2(master.log.contains(u"answered 1 request, failed to send 0, ignored 0 malformed"_s), qPrintable(master.log));
#else
    // Without a socket filter they are read, then refused.
    QVERIFY2(master.log.contains(u"answered 1 request, failed to send 0, ignored 3 malformed"_s), qPrintable(master.log));
#endif
}

void MasterTest::masterListensOnABareAddress()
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

void MasterTest::masterHelpGivesTheDefaults()
{
    const Run help = run(QStringLiteral(KESTRANO_MASTER), {u"--help"_s});
    QCOMPARE(help.code, 0);
    const QString text = help.lines.join(u'\n');
    QVERIFY(text.contains(u"(default: 127.0.0.1:27010)"_s));
    QVERIFY(text.contains(u"(default: 231)"_s));
    QVERIFY(text.contains(u"(default: 60)"_s));
    // As the lines are wrapped: the words alone.
    const QString words = text.simplified();
#if KESTRANO_BATCHED_UDP
    cpu_set_t processors;
    QCOMPARE(sched_getaffinity(0, sizeof processors, &processors), 0);
    QVERIFY2(words.contains(u"(default: %1, one for each processor it may run on)"_s.arg(CPU_COUNT(&processors))),
             qPrintable(text));
#else
    QVERIFY2(words.contains(u"(default: 1, as a port's sockets are not steered by source here)"_s), qPrintable(text));
#endif
}

void MasterTest::lettersFoldTheSameInAnyLocale()
{
#ifndef KESTRANO_TEST_LOCALES
    QSKIP("no Turkish locale could be made here (install locales)");
#else
    // In Turkish, 'I' lowercases to a dotless i: protocol text must not follow.
    const auto turkish = [](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LOCPATH makes the C library look for locales in the folder made for the tests, so the
        // system need not have a Turkish one installed.
        environment.insert(u"LOCPATH"_s, QStringLiteral(KESTRANO_TEST_LOCALES));
        environment.insert(u"LC_ALL"_s, u"tr_TR.UTF-8"_s);
        process.setProcessEnvironment(environment);
    };
    QTemporaryFile list;
    const QString name = writeList(list, "10.0.0.1:1 region=4 map=ISLAND\n10.0.0.2:2 region=ASIA map=harbor\n");
    const quint16 port = freePort();
    QProcess master;
    // The master and the client both run in the Turkish locale, since each of them folds letters:
    // the master reads the list, the client its options.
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
    // Both servers, the one listed as region 4 and the one listed as ASIA. One alone would mean
    // that the name was read differently in the list and on the command line.
    QCOMPARE(byRegion.lines.size(), 2);
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(10000));
#endif
}

void MasterTest::masterSurvivesFloods()
{
    // A budget no flood reaches: sources share budgets when their addresses
    // fall in one slot, and this is of memory and answering, not of budgets.
    QTemporaryFile list;
    MasterProcess master(writeList(list, ListText), {u"--rate"_s, u"100000"_s});
    const QHostAddress target(QHostAddress::LocalHost);
    const QByteArray valid("1\x07" "0.0.0.0:0\0\0", 13);
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    QVERIFY(client.writeDatagram(valid, target, master.port) > 0);
    QVERIFY(client.waitForReadyRead(5000));
    client.receiveDatagram();
    // Measured after one request has been answered, so that the list and what a first answer sets
    // up are not taken for growth.
    const qint64 before = residentKiB(master.process.processId());

    // From another address, as a flood would come.
    std::vector<std::unique_ptr<QUdpSocket>> flooders;
    for (int i = 0; i < 50; ++i) {
        flooders.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(flooders.back()->bind(QHostAddress(u"127.0.0.2"_s), 0));
    }
    // 17 bytes of a proper request up to the map's value, then 60000 bytes of name and a NUL: it
    // begins like a request and is far longer than one may be.
    QByteArray hugeFilter("1\xFF" "0.0.0.0:0\0\\map\\", 17);
    hugeFilter += QByteArray(60000, 'm') + '\0';
    for (int round = 0; round < 200; ++round) {
        for (const auto &flooder : flooders) {
            // Odd rounds send valid requests, even ones junk of 1 to 39 bytes. The junk repeats
            // the round's number as a byte, which is even there and so cannot be the '1' (49) that
            // opens a request. The flooders do not read their answers; the system drops those that
            // no longer fit their buffers.
            flooder->writeDatagram(round % 2 ? valid : QByteArray(1 + round % 40, char(round)), target, master.port);
        }
        flooders.front()->writeDatagram(hugeFilter, target, master.port);
        // Ten times during the flood the client asks as well and checks its answer to the byte:
        // the master must go on answering, and must not mix one client's reply with another's.
        if (round % 20 == 0) {
            client.writeDatagram(valid, target, master.port);
            QVERIFY2(client.waitForReadyRead(5000), "the master stopped answering");
            QCOMPARE(client.receiveDatagram().data(), Header + entry(4) + Zero);
        }
    }
    // The limit is 16 MiB for some ten thousand datagrams. Memory kept for each of the 200 huge
    // ones alone would come to about 12 MB, and with a little kept for the others would pass it.
    QVERIFY2(residentKiB(master.process.processId()) - before < 16 * 1024, "the master's memory grew");
    QCOMPARE(master.stop(), 0);
}

void MasterTest::oneFloodingAddressLocksNoOneOut()
{
    QTemporaryFile list;
    // The flooder is in the client's /24 but spends nothing of its budget, since junk is dropped
    // before the rate is looked at. The client's ten requests, thirty at most with its repeats,
    // stay within the default of 60 a minute.
    MasterProcess master(writeList(list, ListText), {});
    // One flooder on another address sends one-byte junk as fast as it can.
    std::atomic<bool> flooding = true;
    // The port is copied into the lambda, so the thread does not touch master; flooding is shared
    // by reference, and is atomic because this thread writes it while the other reads it.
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
        // One buffer of one byte serves all 64 messages, which the system only reads from; the
        // address is shared in the same way.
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
    // Gives the flood time to get going, so that the first request already meets a full queue.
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
    // Each of the ten requests counts once, however many tries it took, so answered can reach 10
    // and no more. Failures are only counted here, not checked, as the thread still runs.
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
    // The thread is ended before the first QCOMPARE: a failed check returns from the function, and
    // destroying a std::thread that has not been joined ends the whole test program.
    flooding = false;
    flooder.join();
    QCOMPARE(answered, 10);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::anEmptyListIsWarnedOf_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("summary"); // what --check prints after "FILE: "
    QTest::addColumn<bool>("warned");
    QTest::newRow("comments only") << QByteArray("# the servers come tonight\n") << u"0 servers"_s << true;
    QTest::newRow("blank lines only") << QByteArray("\n\n") << u"0 servers"_s << true;
    QTest::newRow("one server") << QByteArray("10.0.0.1:1\n") << u"1 server"_s << false;
}

// A list with no servers loads, as a list being prepared may be empty, but
// the check and the master say what it means.
void MasterTest::anEmptyListIsWarnedOf()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, summary);
    QFETCH(bool, warned);
    QTemporaryDir folder;
    QVERIFY(openToAll(folder));
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, text));
    const QString warning = u"kestrano-master: warning: %1 is empty: it lists no servers, so every request is "
                            "answered with an empty list\n"_s.arg(name);

    const Run checked = run(QStringLiteral(KESTRANO_MASTER), {u"--check"_s, name});
    QCOMPARE(checked.errors, warned ? warning : QString());
    QCOMPARE(checked.lines, QStringList{name + u": "_s + summary});
    QCOMPARE(checked.code, 0);

    MasterProcess master(name, {});
    QVERIFY2(master.waitForLog(u"serving "_s + summary + u" from "_s), qPrintable(master.log));
    if (warned)
        QVERIFY2(master.waitForLog(warning), qPrintable(master.log));
    QCOMPARE(master.stop(), 0);
    QCOMPARE(master.log.contains(u"warning"_s), warned);
}

void MasterTest::checkAsRootWarnsOfAListOthersCannotRead_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("folderMode");
    // The warning, <file> and <folder> standing for the list's path and its folder's; or none.
    QTest::addColumn<QString>("warned");
    const QString unreadable = u"kestrano-master: warning: <file> is not readable by others (mode 0%1), so the "
                               "service, which runs as a user of its own, cannot load it; chmod o+r <file>\n"_s;
    const QString closed = u"kestrano-master: warning: <file> is in a folder others may not pass through, <folder> "
                           "(mode 0700), so the service, which runs as a user of its own, cannot load it; "
                           "chmod o+x <folder>\n"_s;
    QTest::newRow("written by mktemp, 0600") << 0600 << 0755 << unreadable.arg(600);
    QTest::newRow("with umask 027, 0640") << 0640 << 0755 << unreadable.arg(640);
    QTest::newRow("with umask 022, 0644") << 0644 << 0755 << QString();
    QTest::newRow("readable by others alone, 0604") << 0604 << 0755 << QString();
    QTest::newRow("in a folder made by mktemp -d, 0700") << 0644 << 0700 << closed;
}

// The service reads the list as a user of its own, neither its owner nor in
// its group; root, checking it, reads any file.
void MasterTest::checkAsRootWarnsOfAListOthersCannotRead()
{
    if (::geteuid() != 0)
        QSKIP("run as root: only root reads a file whatever its mode");
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QFETCH(QString, warned);
    QTemporaryDir folder;
    QVERIFY(::chmod(qPrintable(folder.path()), mode_t(folderMode)) == 0);
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, ListText));
    QVERIFY(::chmod(qPrintable(name), mode_t(mode)) == 0);

    const Run checked = run(QStringLiteral(KESTRANO_MASTER), {u"--check"_s, name});
    QCOMPARE(checked.errors, QString(warned).replace(u"<folder>"_s, folder.path()).replace(u"<file>"_s, name));
    QCOMPARE(checked.lines, QStringList{name + u": 5 servers"_s});
    QCOMPARE(checked.code, 0);
}

void MasterTest::masterReloadsItsList_data()
{
    // What is done to the list file, and what the master serves afterwards.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("served");
    QTest::newRow("SIGHUP") << u"SIGHUP"_s << u"loaded 5 servers from"_s << 5;
    QTest::newRow("written in place") << u"write"_s << u"loaded 2 servers from"_s << 2;
    QTest::newRow("replaced by rename") << u"rename"_s << u"loaded 2 servers from"_s << 2;
    QTest::newRow("a malformed line keeps the old list")
        << u"malformed"_s << u"list.txt:2: "_s + RegionFault + StillServing
        << 5;
    QTest::newRow("a removed file keeps the old list, a new one is taken")
        << u"remove"_s << u"loaded 2 servers from"_s << 2;
    QTest::newRow("two malformed lines, both told")
        << u"malformed twice"_s << u"list.txt:2: unknown field \"colour\""_s + StillServing
        << 5;
    QTest::newRow("a half-written last line keeps the old list")
        << u"half"_s << u"list.txt:2: the last line has no line break: the file may be half written; "
                        "send SIGHUP to take it as it is"_s + StillServing << 5;
    QTest::newRow("SIGHUP takes a last line without a line break") << u"half, SIGHUP"_s << u"loaded 2 servers from"_s
                                                                   << 2;
    QTest::newRow("written in place after a rename over a file another link keeps")
        << u"rename over linked, write"_s << u"loaded 3 servers from"_s << 3;
    QTest::newRow("written in place after a rename over a file held open")
        << u"rename over open, write"_s << u"loaded 3 servers from"_s << 3;
    QTest::newRow("an emptied file keeps the old list")
        << u"empty"_s << u"list.txt: the file is empty, as a writer leaves it before it writes; "
                         "send SIGHUP to take it as it is"_s + StillServing << 5;
    QTest::newRow("SIGHUP takes an empty file") << u"empty, SIGHUP"_s << u"loaded 0 servers from"_s << 0;
    QTest::newRow("a copy with the same size and times (cp -p)") << u"copy"_s << u"loaded 5 servers from"_s << 5;
}

void MasterTest::masterReloadsItsList()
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
    } else if (change == u"malformed twice"_s) {
        QVERIFY(writeFile(name, "10.0.0.8:8 region=9\n10.0.0.9:9 colour=red\n"));
        QVERIFY(master.waitForLog(u"list.txt:1: "_s + RegionFault + u'\n'));
    } else if (change.startsWith(u"half"_s)) {
        QVERIFY(writeFile(name, "10.0.0.8:8\n10.0.0.9:9"));
        if (change.endsWith(u"SIGHUP"_s)) {
            QVERIFY(master.waitForLog(u"the last line has no line break"_s));
            ::kill(pid_t(master.process.processId()), SIGHUP);
        }
    } else if (change.startsWith(u"rename over"_s)) {
        // The old file lives on under another name, or open, as tail -f or a backup keeps it.
        QFile held(name);
        if (change.contains(u"linked"_s))
            QVERIFY(::link(qPrintable(name), qPrintable(name + u".old"_s)) == 0);
        else
            QVERIFY(held.open(QIODevice::ReadOnly));
        QVERIFY(writeFile(name + u".new"_s, twoServers));
        QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
        QVERIFY(master.waitForLog(u"loaded 2 servers from"_s));
        QVERIFY(writeFile(name, manyServers(3)));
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
        QVERIFY(master.waitForLog(u"list.txt: No such file or directory"_s + StillServing));
        QVERIFY(writeFile(name, twoServers));
    }

    QVERIFY2(master.waitForLog(logged), qPrintable(master.log));
    // The line says what started the load.
    const QString line = logged + master.log.section(logged, 1).section(u'\n', 0, 0);
    QVERIFY2(line.contains(change.contains(u"SIGHUP"_s) ? u"on SIGHUP"_s : u"on a change to the file"_s),
             qPrintable(line));
    const Run result = query(master.port, {u"--all"_s});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.lines.size(), served);
    QCOMPARE(master.process.state(), QProcess::Running);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterAnswersWhileALargeListLoads()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    // Large enough that a load takes noticeable time, so that requests can fall into it.
    QVERIFY(writeFile(name, manyServers(300000)));
    MasterProcess master(name, {u"--rate"_s, u"1000000"_s});
    QVERIFY(master.waitForLog(u"serving 300000 servers"_s, 30000));

    ::kill(pid_t(master.process.processId()), SIGHUP);
    int answered = 0;
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    // Forty requests with a pause of 10 ms after each spread over at least 400 ms from the signal
    // on. They are counted here and compared only after the load is seen to be done.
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

void MasterTest::masterLoadsRegularFilesOnly_data()
{
    // What takes the list's name, when the master reads it, and what it says.
    // A FIFO without a writer would block the open; /dev/urandom never ends.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("refusal");
    const QString fifo = u"it is a FIFO, not a regular file; only a regular file is loaded"_s;
    const QString device = u"it is a character device, not a regular file; only a regular file is loaded"_s;
    // Four ways to read the list, with two kinds of file each, give eight rows. All four expect
    // the same refusal, since none of them may open such a file and wait on it.
    for (const QString &when : {u"--check"_s, u"start"_s, u"SIGHUP"_s, u"watch"_s}) {
        QTest::addRow("a FIFO, %s", qPrintable(when)) << u"fifo"_s << when << fifo;
        QTest::addRow("a link to /dev/urandom, %s", qPrintable(when)) << u"urandom"_s << when << device;
    }
}

void MasterTest::masterLoadsRegularFilesOnly()
{
    QFETCH(QString, kind);
    QFETCH(QString, when);
    QFETCH(QString, refusal);
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    const QString odd = folder.filePath(u"odd"_s);
    if (kind == u"fifo"_s)
        QVERIFY(::mkfifo(qPrintable(odd), 0600) == 0);
    else
        QVERIFY(::symlink("/dev/urandom", qPrintable(odd)) == 0);
    const QString expected = u"kestrano-master: "_s + name + u": "_s + refusal;

    if (when == u"--check"_s || when == u"start"_s) {
        QVERIFY(::rename(qPrintable(odd), qPrintable(name)) == 0);
        const QStringList arguments = when == u"--check"_s ? QStringList{u"--check"_s, name}
                                                            : QStringList{name, u"--listen"_s, u"127.0.0.1:%1"_s.arg(freePort())};
        const Run result = run(QStringLiteral(KESTRANO_MASTER), arguments);
        QVERIFY2(result.errors.startsWith(expected + u'\n'), qPrintable(result.errors));
        QCOMPARE(result.code, 1);
        return;
    }
    QVERIFY(writeFile(name, ListText));
    MasterProcess master(name, {});
    QVERIFY(master.waitForLog(u"serving 5 servers"_s));
    QVERIFY(::rename(qPrintable(odd), qPrintable(name)) == 0);
    if (when == u"SIGHUP"_s)
        ::kill(pid_t(master.process.processId()), SIGHUP);
    QVERIFY2(master.waitForLog(expected + u"\nkestrano-master: on "_s), qPrintable(master.log));
    QVERIFY(master.log.section(expected + u'\n', 1).section(u'\n', 0, 0).contains(u"still serving the 5 servers loaded before"_s));
    // Nothing is wedged: the next list is taken.
    QVERIFY(writeFile(name + u".new"_s, manyServers(2)));
    QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    QVERIFY2(master.waitForLog(u"loaded 2 servers from"_s), qPrintable(master.log));
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterTriesAFailedReloadAgain()
{
    // The master's descriptors run out, as idle connections can make them,
    // just as the list changes: the load fails, and is tried again, later
    // and later, until the descriptors are back, and the change is taken.
#if KESTRANO_SANITIZED
    QSKIP(SanitizersNeedDescriptors);
#endif
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, ListText));
    MasterProcess master(name, {});
    QVERIFY(master.waitForLog(u"serving 5 servers"_s));
    const pid_t pid = pid_t(master.process.processId());
    const std::optional<rlimit> limit = fillDescriptors(pid);
    QVERIFY(limit);
    QVERIFY(writeFile(name + u".new"_s, manyServers(2)));
    QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    const QString failed = u"list.txt: Too many open files\nkestrano-master: on a change to the file, "
                           "still serving the 5 servers loaded before; trying again in %1 s\n"_s;
    QVERIFY2(master.waitForLog(failed.arg(1)), qPrintable(master.log));
    QVERIFY2(master.waitForLog(failed.arg(2)), qPrintable(master.log));
    QVERIFY(::prlimit(pid, RLIMIT_NOFILE, &*limit, nullptr) == 0);
    QVERIFY2(master.waitForLog(u"loaded 2 servers from"_s), qPrintable(master.log));
    QVERIFY(master.log.section(u"loaded 2 servers from"_s, 1).section(u'\n', 0, 0).endsWith(u"on a change to the file"_s));
    QCOMPARE(query(master.port, {u"--all"_s}).lines.size(), 2);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::aLoadWithoutMemoryFails()
{
    // Its address space nearly full, as under a limit the operator set, the
    // master is handed a list it has no room for: the load fails, and is
    // tried again, and the list served stays. The check says the same.
#if KESTRANO_SANITIZED
    QSKIP("the sanitizers reserve more address space than any limit this test sets");
#endif
    constexpr rlim_t Headroom = 32 * 1024 * 1024; // a load thread and its buffer, not the list's index
    const QByteArray large = manyServers(3000000);
    QTemporaryDir folder;
    QVERIFY(openToAll(folder));
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, ListText));
    MasterProcess master(name, {});
    QVERIFY(master.waitForLog(u"serving 5 servers"_s));
    QVERIFY(limitAddressSpace(master.process.processId(), Headroom));
    QVERIFY(writeFile(name + u".new"_s, large));
    QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    const QString failed = u"list.txt: not enough memory to load it"_s + StillServing + u"; trying again in %1 s\n"_s;
    QVERIFY2(master.waitForLog(failed.arg(1)), qPrintable(master.log));
    QVERIFY2(master.waitForLog(failed.arg(2)), qPrintable(master.log));
    QCOMPARE(query(master.port, {u"--all"_s}).lines.size(), 5);
    QCOMPARE(master.stop(), 0);

    // The check's read waits at its start, until its room is set.
    const QString stalled = folder.filePath(u"list.stall"_s);
    QVERIFY(writeFile(stalled, large));
    QProcess checker;
    QVERIFY(startStalledCheck(checker, stalled));
    QVERIFY(limitAddressSpace(checker.processId(), Headroom));
    QVERIFY(writeFile(stalled + u".go"_s, {}));
    QVERIFY(checker.waitForFinished(30000));
    QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
    QCOMPARE(checker.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(checker.readAllStandardError()),
             u"kestrano-master: %1: not enough memory to load it\n"_s.arg(stalled));
    QCOMPARE(QString::fromLocal8Bit(checker.readAllStandardOutput()),
             u"%1: 1 error, 0 servers on the good lines\n"_s.arg(stalled));
}

void MasterTest::nothingSpinsOutOfDescriptors()
{
    // Out of descriptors, a connection to the metrics port waits, and a
    // reload fails and waits: no thread spins meanwhile, and once the
    // descriptors are back, the connection is answered and the list taken.
#if KESTRANO_SANITIZED
    QSKIP(SanitizersNeedDescriptors);
#endif
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, ListText));
    MasterProcess master(name, {u"--metrics"_s, u"127.0.0.1:0"_s});
    static const QRegularExpression served(u"metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics\n"_s);
    QVERIFY(master.waitUntil([&] { return served.match(master.log).hasMatch() && master.log.contains(u"serving"_s); }));
    const quint16 metricsPort = served.match(master.log).captured(1).toUShort();
    const qint64 pid = master.process.processId();
    const std::optional<rlimit> limit = fillDescriptors(pid);
    QVERIFY(limit);
    QTcpSocket scraper;
    scraper.connectToHost(QHostAddress::LocalHost, metricsPort);
    QVERIFY(scraper.waitForConnected(10000)); // by the system, into the port's queue
    scraper.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY2(master.waitForLog(u"metrics: no descriptor left to take a connection"_s), qPrintable(master.log));
    QVERIFY(writeFile(name + u".new"_s, manyServers(2)));
    QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    const QString failed = u"Too many open files"_s + StillServing + u"; trying again in %1 s\n"_s;
    QVERIFY2(master.waitForLog(failed.arg(1)), qPrintable(master.log));
    // Over the second until the retry, a spinning thread would take most of
    // a core, however busy the machine.
    QElapsedTimer waited;
    waited.start();
    const qint64 ticksBefore = processorTicks(pid);
    QVERIFY2(master.waitForLog(failed.arg(2)), qPrintable(master.log));
    const double used = double(processorTicks(pid) - ticksBefore) / double(::sysconf(_SC_CLK_TCK));
    const double elapsed = double(waited.elapsed()) / 1000;
    QVERIFY2(used < elapsed / 4, qPrintable(u"used %1 s of processor time in %2 s"_s.arg(used).arg(elapsed)));
    QCOMPARE(master.log.count(u"no descriptor left"_s), 1);

    QVERIFY(::prlimit(pid_t(pid), RLIMIT_NOFILE, &*limit, nullptr) == 0);
    QByteArray answer;
    while (scraper.state() == QAbstractSocket::ConnectedState && scraper.waitForReadyRead(10000))
        answer += scraper.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    QVERIFY2(master.waitForLog(u"loaded 2 servers from"_s), qPrintable(master.log));
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterKeepsASignalBehindAChange()
{
    // While a large list loads, an empty file is renamed over it (a change
    // the watcher would not take), then SIGHUP asks for the file as it is.
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    // A million servers, so that the load is still running when the empty file and the second
    // signal come.
    QVERIFY(writeFile(name, manyServers(1000000)));
    MasterProcess master(name, {u"--verbose"_s});
    QVERIFY(master.waitForLog(u"serving 1000000 servers"_s, 60000));
    ::kill(pid_t(master.process.processId()), SIGHUP);
    // With --verbose each load logs "loading": the first is the start's, the second SIGHUP's.
    // waitForLog() with a wait of 0 is called only to take in what the master has written since.
    QVERIFY(QTest::qWaitFor([&] {
        master.waitForLog(u"loading"_s, 0);
        return master.log.count(u"kestrano-master: loading"_s) == 2;
    }, 10000));
    QVERIFY(writeFile(name + u".new"_s, {}));
    QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    ::kill(pid_t(master.process.processId()), SIGHUP);

    // Zero servers is the proof. The load that follows takes what either request would, and only
    // the signal accepts an empty file; had the change's stricter rule won, the million servers
    // would still be served.
    QVERIFY2(master.waitForLog(u"loaded 0 servers"_s, 60000), qPrintable(master.log));
    QCOMPARE(page(master.port, "0.0.0.0:0"), QStringList{u"0.0.0.0:0"_s});
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterSaysOnceWhatItCannotWatch_data()
{
    // Why a watch cannot be set, and what the master says it cannot watch.
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("told"); // "folder" or "list"
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder it may pass through but not read") << u"folder"_s << u"folder"_s << u"it is not readable"_s;
    QTest::newRow("the system's limit of watches") << u"limit"_s << u"list"_s
        << u"the system's limit of watched files is reached (fs.inotify.max_user_watches)"_s;
}

// Each row makes one of the two watches impossible, the folder's or the file's, then shows that
// the other still brings in a change and that the log names the failure once.
void MasterTest::masterSaysOnceWhatItCannotWatch()
{
    QFETCH(QString, cause);
    QFETCH(QString, told);
    QFETCH(QString, reason);
    QTemporaryDir top;
    // QTemporaryDir makes a folder that only its owner may enter. A master run as nobody has to
    // pass through it to reach the list.
    QVERIFY(::chmod(qPrintable(top.path()), 0755) == 0);
    const QString folder = top.filePath(u"lists"_s);
    const QString name = folder + u"/list.txt"_s;
    QVERIFY(QDir().mkdir(folder) && writeFile(name, ListText));
    QVERIFY(::chmod(qPrintable(name), 0644) == 0);
    const QStringList master{QStringLiteral(KESTRANO_MASTER), name, u"--listen"_s, u"127.0.0.1:0"_s};
    QStringList command = master;
    if (cause == u"folder"_s) {
        // Mode 0311 lets others pass through the folder but not list it. The list can be opened by
        // its path, while a watch on the folder needs permission to read it.
        QVERIFY(::chmod(qPrintable(folder), 0311) == 0);
        if (::geteuid() == 0) // the owner of everything reads every folder: run as nobody
            command = QStringList{u"setpriv"_s, u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s} + master;
    } else {
        // In a user namespace of its own, where one watch is all there is: the folder's.
        command = QStringList{u"unshare"_s, u"--user"_s, u"--map-root-user"_s, u"sh"_s, u"-c"_s,
                              u"echo 1 >/proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\""_s} + master;
    }
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    // Each wrapper replaces itself with the next program by exec, the shell in the second case
    // too, where "$0" is the master's path and "$@" its arguments. The process number thus stays
    // the same, and the SIGTERM below reaches the master and not a wrapper.
    process.start(command.first(), command.mid(1));
    QString log;
    // Also stops waiting when the process has ended, so that a wrapper that fails at once does not
    // cost the full 10 s. The text is looked for again afterwards to tell the two endings apart.
    const auto waitForLog = [&](const QString &text) {
        return QTest::qWaitFor([&] {
            log += QString::fromLocal8Bit(process.readAllStandardError());
            return log.contains(text) || process.state() == QProcess::NotRunning;
        }, 10000) && log.contains(text);
    };
    // Some systems and containers forbid user namespaces. The wrapper then fails before the master
    // starts, which says nothing about the master, so the row is skipped.
    if (!waitForLog(u"serving 5 servers"_s) && cause == u"limit"_s)
        QSKIP(qPrintable(u"no user namespace to set a limit in: "_s + log));
    if (log.contains(u"Permission denied"_s))
        QSKIP(qPrintable(u"nobody cannot reach the temporary folder: "_s + log));
    QVERIFY2(log.contains(u"serving 5 servers"_s), qPrintable(log));

    // What can still be watched still loads: a write in place, or a rename seen in the folder.
    const QByteArray twoServers = "10.0.0.8:8\n10.0.0.9:9\n";
    // Each row uses the change its remaining watch can see. Without the folder, the watch on the
    // file sees a write in place; without the file, the watch on the folder sees a rename.
    if (cause == u"folder"_s) {
        QVERIFY(writeFile(name, twoServers));
    } else {
        QVERIFY(writeFile(name + u".new"_s, twoServers));
        QVERIFY(::rename(qPrintable(name + u".new"_s), qPrintable(name)) == 0);
    }
    QVERIFY2(waitForLog(u"loaded 2 servers"_s), qPrintable(log));
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
    log += QString::fromLocal8Bit(process.readAllStandardError());
    // The only line that mentions a watch is this one, although the load after the change gave the
    // master another occasion to set the one that failed.
    QCOMPARE(log.split(u'\n').filter(u"watch"_s),
             QStringList{u"kestrano-master: cannot watch %1 for changes, as %2; send SIGHUP to load %3 again"_s
                             .arg(told == u"folder"_s ? folder : name, reason, name)});
    // The folder has to be readable and writable for its owner again, or QTemporaryDir could not
    // list and remove it.
    QVERIFY(::chmod(qPrintable(folder), 0755) == 0);
}

namespace {

// A client socket connected to 127.0.0.1:port: the system tells it, as an
// error, of a request that found nothing listening there.
class ConnectedClient
{
public:
    // SOCK_CLOEXEC keeps the descriptor out of the programs the tests start while a client exists.
    explicit ConnectedClient(quint16 port) : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ::connect(m_socket, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    ~ConnectedClient() { ::close(m_socket); }

    // Sends the request and waits up to ms for a reply: the reply, or
    // nothing; a refusal is counted.
    QByteArray ask(const QByteArray &request, int ms)
    {
        // A refusal of an earlier request can surface here, as send() reports the error waiting on
        // the socket. It is counted, and the call goes on to wait as usual.
        if (::send(m_socket, request.constData(), std::size_t(request.size()), 0) < 0)
            m_refusals += errno == ECONNREFUSED;
        // poll() reports an error on the socket even when only POLLIN is asked for, so a refused
        // request ends the wait at once, and the recv() below then picks the error up.
        pollfd ready{m_socket, POLLIN, 0};
        if (::poll(&ready, 1, ms) != 1)
            return {};
        // The buffer is far larger than the answers asked for here: a header and 231 entries of 6
        // bytes.
        QByteArray reply(16384, '\0');
        const auto size = ::recv(m_socket, reply.data(), std::size_t(reply.size()), 0);
        m_refusals += size < 0 && errno == ECONNREFUSED;
        return size < 0 ? QByteArray() : reply.left(size);
    }
    int refusals() const { return m_refusals; }

private:
    int m_socket;
    int m_refusals = 0;
};

} // namespace

void MasterTest::masterAnswersOnceItsListIsWhole()
{
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    ConnectedClient nobody(freePort());
    // A control for the check at the end: it proves that this client notices a port nobody listens
    // on, without which a count of 0 refusals would mean nothing.
    nobody.ask(request, 5000);
    QCOMPARE(nobody.refusals(), 1); // the client does hear of a closed port

    // With -v the master says it is loading once it has bound its port.
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(1000000)));
    MasterProcess master(name, {u"--verbose"_s, u"--rate"_s, u"1000000"_s});
    // The line comes once the port is bound and before the list is whole, which is the time the
    // requests below are to fall into.
    QVERIFY(master.waitForLog(u"loading"_s));
    ConnectedClient client(master.port);
    QByteArray answer;
    // Up to 3000 tries of 20 ms, about a minute. Requests that come too early are dropped without
    // an answer and without being charged, so the client simply asks again.
    for (int i = 0; i < 3000 && answer.isEmpty(); ++i)
        answer = client.ask(request, 20);
    // The page as it must be on the wire, with 6 bytes an entry: the address 10.0.x.y, where x is
    // i / 256 and y the rest, then the port with its high byte first, 69 87 being 27015. The 231
    // entries are the default page, with no end marker, as more servers follow.
    QByteArray firstPage = Header;
    for (int i = 0; i < 231; ++i)
        firstPage += QByteArray("\x0A\x00", 2) + char(i >> 8) + char(i & 255) + QByteArray("\x69\x87", 2);
    QCOMPARE(answer, firstPage);
    // The port was open during the whole load: requests were left without an answer, but none
    // found it closed.
    QCOMPARE(client.refusals(), 0);
    QVERIFY(master.waitForLog(u"serving 1000000 servers"_s));
    QCOMPARE(master.stop(), 0);
}

void MasterTest::aClientOfAMasterJustStartedGetsTheWholeList()
{
    // As after a restart: kestrano-query asks while the master still loads.
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(1000000)));
    // At 231 servers a page the client needs more than 4300 requests for the whole list, which the
    // default budget of 60 a minute would stretch beyond an hour.
    MasterProcess master(name, {u"--verbose"_s, u"--rate"_s, u"1000000"_s});
    QVERIFY(master.waitForLog(u"loading"_s));
    // A build with sanitizers loads for longer than the client waits by default.
    const Run result = run(QStringLiteral(KESTRANO_QUERY), {u"--all"_s, u"--retries"_s, u"10"_s, u"--timeout"_s, u"2"_s,
                                                            u"--master"_s, u"127.0.0.1:%1"_s.arg(master.port)},
                           {}, 300000);
    QVERIFY2(result.code == 0, qPrintable(result.errors));
    QCOMPARE(result.lines.size(), 1000000);
    QCOMPARE(result.lines.first(), u"10.0.0.0:27015"_s);
    // Server 999999 is 15 * 65536 + 66 * 256 + 63, hence 10.15.66.63. With the count and the first
    // address, it shows that the paging went through the list from end to end.
    QCOMPARE(result.lines.last(), u"10.15.66.63:27015"_s);
    QCOMPARE(master.stop(), 0);
}

void MasterTest::seedThatLeftGoesOnWhereItStood()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(6)));
    MasterProcess master(name, {u"--page"_s, u"2"_s});
    QCOMPARE(page(master.port, "0.0.0.0:0"), QStringList({u"10.0.0.0:27015"_s, u"10.0.0.1:27015"_s}));

    // The server that was the last of page 1 leaves before page 2 is asked for.
    QVERIFY(writeFile(name, "10.0.0.0:27015\n" + manyServers(4, 2)));
    QVERIFY(master.waitForLog(u"loaded 5 servers"_s));

    // The seed is no longer in the list, yet the page goes on with the next higher addresses, 2
    // and 3. Starting over would repeat servers, and ending here would lose four.
    QCOMPARE(page(master.port, "10.0.0.1:27015"), QStringList({u"10.0.0.2:27015"_s, u"10.0.0.3:27015"_s}));
    QCOMPARE(page(master.port, "10.0.0.4:27015"), QStringList({u"10.0.0.5:27015"_s, u"0.0.0.0:0"_s}));
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterCountsDuplicateLines()
{
    QTemporaryFile list;
    MasterProcess master(writeList(list, QByteArray(ListText) + "10.0.0.2:2 region=7\n10.0.0.2:2 region=6\n"), {});
    QVERIFY2(master.waitForLog(u"serving 5 servers (2 duplicate lines dropped)"_s), qPrintable(master.log));
    // The last line for an address is the one served.
    const Run result = query(master.port, {u"--all"_s, u"--region"_s, u"6"_s});
    // The address is listed three times, and the last line gives it region 6. That this region
    // finds it shows that the later lines replaced the earlier ones instead of being dropped
    // themselves.
    QCOMPARE(result.lines, QStringList{line(2)});
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterEndsCleanly_data()
{
    // What the master is doing when SIGTERM comes.
    QTest::addColumn<int>("servers");
    QTest::addColumn<QString>("doing");
    QTest::newRow("idle") << 5 << u"idle"_s;
    QTest::newRow("answering a stream of requests") << 5 << u"answering"_s;
    QTest::newRow("loading at start") << 1000000 << u"start"_s;
    QTest::newRow("loading again") << 1000000 << u"reload"_s;
}

void MasterTest::masterEndsCleanly()
{
    QFETCH(int, servers);
    QFETCH(QString, doing);
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(servers)));
    MasterProcess master(name, {u"--verbose"_s, u"--rate"_s, u"1000000"_s});
    // For the end during the first load, the wait is only for "loading"; waiting for "serving"
    // would let that load finish.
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
        // Sends without a pause and without reading the answers, so that requests are still
        // waiting in the master's socket when SIGTERM comes. The flag is captured by reference and
        // outlives the thread, which is joined below.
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
    // The result is kept and checked only after the thread has been joined, since a failed QVERIFY
    // would return with it still running.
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
    // Taken from the last line that is not empty, so a line logged after the summary would fail
    // the test.
    const QRegularExpressionMatch match = summary.match(lines.last());
    QVERIFY2(match.hasMatch(), qPrintable(master.log.right(2000)));
    QCOMPARE(lines.filter(summary).size(), 1);
    // With --verbose an answer logs one line with its seed, so these lines have to number what the
    // summary says was answered. An answer given after the summary was made up would break this.
    QCOMPARE(lines.filter(u", after 0.0.0.0:0, "_s).size(), match.captured(1).toInt());
    // "loaded" is logged for a load that was asked for after the start and is done. A load cut
    // short by the signal must not report itself as finished.
    QVERIFY2(!master.log.contains(u"loaded"_s), qPrintable(master.log.right(2000)));
}

void MasterTest::masterRunsWithItsStandardDescriptorsClosed()
{
    // Started from a service manager or a script with descriptors 0 to 2
    // closed, the master must not take them for its own files: its log
    // would go into its signal pipe, and be read as signals. With no log to
    // say where it listens, it is given a port found free; should another
    // program take it meanwhile, the master cannot listen and it is tried again.
    QTemporaryFile list;
    QVERIFY(list.open() && list.write(ListText) > 0 && list.flush());
    QProcess master;
    quint16 port = 0;
    // Runs again only if the master has ended by itself, as it does when its port is taken; once
    // it runs, the loop is left.
    for (int attempt = 0; attempt < 5 && master.state() != QProcess::Running; ++attempt) {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
        probe.close();
        // The shell closes descriptors 0 to 2, then becomes the master through exec, so the
        // process QProcess knows, and later signals, is the master itself.
        master.start(u"/bin/sh"_s, {u"-c"_s, u"exec \"$0\" \"$@\" <&- >&- 2>&-"_s, QStringLiteral(KESTRANO_MASTER),
                                    u"--listen"_s, u"127.0.0.1:%1"_s.arg(port), list.fileName()});
        QVERIFY(master.waitForStarted());
        // A query that succeeds stands in for the log line other tests wait for. A master that has
        // ended stops the wait as well, and leads to the next attempt.
        QVERIFY(QTest::qWaitFor([&] {
            return master.state() != QProcess::Running || query(port, {u"--timeout"_s, u"1"_s}).code == 0;
        }, 30000));
    }
    const Run result = query(port, {u"--all"_s});
    QCOMPARE(result.code, 0);
    QCOMPARE(result.lines.size(), 5);
    ::kill(pid_t(master.processId()), SIGTERM);
    QVERIFY(master.waitForFinished(30000));
    QCOMPARE(master.exitStatus(), QProcess::NormalExit);
    QCOMPARE(master.exitCode(), 0);
}

void MasterTest::masterReloadsAfterASignalDuringStartUp()
{
    QTemporaryDir folder;
    const QString name = folder.filePath(u"list.txt"_s);
    QVERIFY(writeFile(name, manyServers(200000)));
    MasterProcess master(name, {u"--verbose"_s});
    QVERIFY(master.waitForLog(u"loading"_s));
    ::kill(pid_t(master.process.processId()), SIGHUP);
    // The signal came during the first load, so it must neither be lost nor end the process:
    // "serving" is logged for the first load, then "loaded" for the one the signal asked for.
    QVERIFY2(master.waitForLog(u"loaded 200000 servers"_s, 60000), qPrintable(master.log));
    QVERIFY(master.log.indexOf(u"serving 200000 servers"_s) < master.log.indexOf(u"loaded 200000 servers"_s));
    QCOMPARE(master.stop(), 0);
}

void MasterTest::masterTellsTheServiceManager()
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
    // The structure was zeroed, so the path copied into it is followed by the NUL that ends it.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QVERIFY(::bind(manager, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    // Takes one message off the socket. Datagrams keep their bounds, so two notices sent in quick
    // succession are still read one at a time. If none comes within 30 s the text "nothing" makes
    // the comparison fail instead of leaving the test to hang.
    const auto next = [manager]() -> QString {
        pollfd ready{manager, POLLIN, 0};
        if (::poll(&ready, 1, 30000) != 1)
            return u"nothing"_s;
        char text[512];
        const auto size = ::recv(manager, text, sizeof text, 0);
        return QString::fromUtf8(text, size < 0 ? 0 : qsizetype(size));
    };

    QTemporaryFile list;
    // The variable goes into the child's environment only. Set in the test's own, it would reach
    // the masters of other tests too.
    MasterProcess master(writeList(list, ListText), {}, [&](QProcess &process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"NOTIFY_SOCKET"_s, QString::fromLocal8Bit(path));
        process.setProcessEnvironment(environment);
    });
    // READY has to wait for the list, not just the port: a service manager starts what depends on
    // the master once it is told so.
    QCOMPARE(next(), u"READY=1\nSTATUS=serving 5 servers"_s);
    ::kill(pid_t(master.process.processId()), SIGHUP);
    // A reload is announced with RELOADING and has to be closed by a READY of its own, or the
    // service manager would go on taking the service for reloading.
    QCOMPARE(next(), u"RELOADING=1\nSTATUS=loading again; serving 5 servers"_s);
    QCOMPARE(next(), u"READY=1\nSTATUS=serving 5 servers"_s);
    QCOMPARE(master.stop(), 0);
    // Read after the master has ended: the message waits in the test's socket, which does not need
    // its sender any more.
    QCOMPARE(next(), u"STOPPING=1\nSTATUS=stopping"_s);
    ::close(manager);
}

// Makes a main() with a QCoreApplication, which gives sockets, timers and processes their event
// loop and needs no display. The .moc file after it holds the code moc generates for MasterTest,
// and is included because the class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(MasterTest)
#include "MasterTest.moc"

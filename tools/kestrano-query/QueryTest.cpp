// kestrano-query, run as a program, against kestrano-master and against
// masters played by the test on 127.0.0.1.

#include "ToolTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <csignal>

using namespace Qt::StringLiterals;

// Runs the tool as a child process and checks its exit code, its output, its messages and, with a
// played master, the number of requests it sent. Qt Test calls initTestCase() first and
// cleanupTestCase() last, and runs each test once for every row of the _data() function of the
// same name. The real master is started once and shared, so tests only read from it; a test that
// needs odd replies, silence or a count of requests makes a FakeMaster of its own, whose function
// gets the number of the request, from 1.
class QueryTest : public QObject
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
    void nothingListeningEndsAfterTheRetries_data();
    void nothingListeningEndsAfterTheRetries();
    void masterGoneDuringACrawl();
    void ignoresStrangers();
    void everyExitClosesTheDocument_data();
    void everyExitClosesTheDocument();
    void closedDescriptorsAreNoOutput_data();
    void closedDescriptorsAreNoOutput();
    void failedWritesAreAnError_data();
    void failedWritesAreAnError();
    void interruptedRunPrintsWhatArrived_data();
    void interruptedRunPrintsWhatArrived();
    void progressKeepsToItsLine();
    void statusNeverCutsALine_data();
    void statusNeverCutsALine();
    void retriesKeepTheirLinesOnATerminal();
    void waitingSaysWhy_data();
    void waitingSaysWhy();
    void printsEachFormat_data();
    void printsEachFormat();
    void usageErrors_data();
    void usageErrors();
    void masterAsArgument_data();
    void masterAsArgument();

private:
    // Declared before m_master and so destroyed after it: the temporary file is not removed while
    // the master object still exists.
    QTemporaryFile m_list;
    // Started in initTestCase(); the tests read its port and leave it running for the next.
    std::unique_ptr<MasterProcess> m_master;
};

// A failure in here makes Qt Test skip the tests, which would otherwise all fail for want of a
// master. The word "serving" in the log shows that the master got as far as answering, not just
// that its process exists.
void QueryTest::initTestCase()
{
    m_master = startFixtureMaster(m_list);
    QCOMPARE(m_master->process.state(), QProcess::Running);
    QVERIFY2(m_master->log.contains(u"serving"_s), qPrintable(m_master->log));
}

// The exit code is a check of its own: the master has to have survived all the tests and to end
// cleanly when told to.
void QueryTest::cleanupTestCase()
{
    QCOMPARE(m_master->stop(), 0);
}

// The numbers stand for servers of the fixture, where n is 10.0.0.n:n. Together the rows describe
// it: 2 and 3 are in Europe, 1 and 4 are secure, 3 is the full one, and 1 and 5 have no players. A
// change to the fixture has to be carried through these lists.
void QueryTest::queriesTheMaster_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<int>>("servers");
    const QStringList all{u"--all"_s};
    QTest::newRow("the whole list by default") << QStringList{} << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("--all, as by default") << all << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("region by name") << all + QStringList{u"--region"_s, u"EUROPE"_s} << QList<int>{2, 3};
    QTest::newRow("region by code") << all + QStringList{u"--region"_s, u"7"_s} << QList<int>{4};
    QTest::newRow("secure") << all + QStringList{u"--secure"_s} << QList<int>{1, 4};
    QTest::newRow("map, any case") << all + QStringList{u"--map"_s, u"Harbor"_s} << QList<int>{1, 3};
    QTest::newRow("linux") << all + QStringList{u"--linux"_s} << QList<int>{2, 4};
    QTest::newRow("not empty") << all + QStringList{u"--not-empty"_s} << QList<int>{2, 3, 4};
    QTest::newRow("not full, or no limit") << all + QStringList{u"--not-full"_s} << QList<int>{1, 2, 4, 5};
    QTest::newRow("empty") << all + QStringList{u"--empty"_s} << QList<int>{1, 5};
    QTest::newRow("whitelisted") << all + QStringList{u"--whitelisted"_s} << QList<int>{3};
    // Filters narrow one another: the secure servers 1 and 4 and the Linux servers 2 and 4 have 4
    // in common.
    QTest::newRow("filters together") << all + QStringList{u"--secure"_s, u"--linux"_s} << QList<int>{4};
    // The end marker ends the run at once: these would wait an hour, or stop short, otherwise.
    QTest::newRow("a list that ends, long timeout")
        << QStringList{u"--region"_s, u"7"_s, u"--timeout"_s, u"3600"_s} << QList<int>{4};
    // The list ends on the very page at which the limit is reached. That counts as complete, with
    // exit code 0, because the end marker was seen.
    QTest::newRow("the last page is the page limit")
        << QStringList{u"--region"_s, u"EUROPE"_s, u"--max-pages"_s, u"1"_s} << QList<int>{2, 3};
}

// Compares the lines in order, so a server that is missing, doubled or out of place fails as well
// as a wrong one.
void QueryTest::queriesTheMaster()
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

void QueryTest::printsJson()
{
    const Run result = query(m_master->port, {u"--all"_s, u"--region"_s, u"3"_s, u"--format"_s, u"json"_s});
    QCOMPARE(result.code, 0);
    // Joined without line breaks, so the indentation of each line ends up inside the text. The
    // runs of blanks expected below therefore pin the layout of the document, which parsing would
    // not notice.
    const QString json = result.lines.join(QString());
    QVERIFY2(json.contains(u"\"entries\": [        {\"address\": \"10.0.0.2\", \"port\": 2},"
                               "        {\"address\": \"10.0.0.3\", \"port\": 3}    ]"_s), qPrintable(json));
    QVERIFY(json.contains(u"\"complete\": true"_s));
    QVERIFY(json.contains(u"\"pages\": 1"_s));
    QVERIFY(json.contains(u"\"region\": 3"_s));

    // The selections as fields, beside the raw filter.
    const Run named = query(m_master->port, {u"--all"_s, u"--region"_s, u"europe"_s, u"--map"_s, u"Harbor"_s,
                                             u"--secure"_s, u"--not-full"_s, u"--format"_s, u"json"_s});
    // Parsed this time, as the values matter here and not the layout.
    const QJsonObject asked = QJsonDocument::fromJson(named.lines.join(QString()).toUtf8()).object()
                                  .value(u"query"_s).toObject();
    // The filter has an order of its own: secure comes before map although --map was given first.
    // The region was given as "europe" and is reported by code and by its proper name, and
    // --not-full appears as \full\1. The whole object is compared, so a field added to the tool's
    // output has to be added here.
    const QJsonObject expected{
        {u"master"_s, u"127.0.0.1:%1"_s.arg(m_master->port)}, {u"region"_s, 3}, {u"region_name"_s, u"Europe"_s},
        {u"secure"_s, true}, {u"map"_s, u"Harbor"_s}, {u"linux"_s, false}, {u"not_empty"_s, false},
        {u"not_full"_s, true}, {u"empty"_s, false}, {u"whitelisted"_s, false},
        {u"filter"_s, u"\\secure\\1\\map\\Harbor\\full\\1"_s}, {u"all"_s, true}};
    QCOMPARE(asked, expected);
}

// The page counts follow from 2728 servers a page: 6000 is two pages and 544 servers of a third,
// 5456 is exactly two pages, and 1000 lies within the first.
void QueryTest::maxServersBoundsTheList_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("maxServers");
    QTest::addColumn<int>("pages");
    QTest::newRow("text, within a page") << u"text"_s << 6000 << 3;
    QTest::newRow("json, within a page") << u"json"_s << 6000 << 3;
    // A limit at the end of a page asks for no further page, nor waits for
    // the silence after it: the time-out is an hour.
    QTest::newRow("text, at the end of a page") << u"text"_s << 5456 << 2;
    QTest::newRow("json, at the end of a page") << u"json"_s << 5456 << 2;
    QTest::newRow("text, at the end of the first page") << u"text"_s << 2728 << 1;
    QTest::newRow("json, within the first page") << u"json"_s << 1000 << 1;
}

void QueryTest::maxServersBoundsTheList()
{
    // A master whose every page brings 2,728 new servers, and never ends.
    FakeMaster master([](int n) {
        // The request number and the two bytes of i make each six-byte entry differ from the
        // others, within a page and between pages. Repeated entries would not be reported again,
        // and the counts would fall short.
        QByteArray page = Header;
        for (int i = 0; i < 2728; ++i)
            page += QByteArray("\x0A", 1) + char(n) + char(i >> 8) + char(i) + QByteArray("\x69\x87", 2);
        // No end marker follows the entries, so it is the limit alone that ends the run.
        return QList<QByteArray>{page};
    });
    QFETCH(QString, format);
    QFETCH(int, maxServers);
    QFETCH(int, pages);
    const QStringList arguments{u"--max-servers"_s, QString::number(maxServers), u"--format"_s, format,
                                u"--timeout"_s, u"3600"_s};
    const Run result = query(master.socket.localPort(), arguments);
    QCOMPARE(result.code, 4);
    // The message says "1 page" but "2 pages", hence the two spellings.
    QVERIFY2(result.errors.contains(u"%1 servers from %2, then --max-servers stopped the run"_s
                                        .arg(maxServers).arg(pages == 1 ? u"1 page"_s : u"%1 pages"_s.arg(pages))),
             qPrintable(result.errors));
    if (format == u"text"_s) {
        QCOMPARE(result.lines.size(), maxServers);
    } else {
        const QJsonObject document = QJsonDocument::fromJson(result.lines.join(QString()).toUtf8()).object();
        QCOMPARE(document.value(u"entries"_s).toArray().size(), maxServers);
        // A missing field would be undefined and not equal to false, so this also checks that the
        // field is there.
        QCOMPARE(document.value(u"complete"_s), QJsonValue(false));
    }
    // One request a page and none beyond: reaching the limit must not set off another.
    QCOMPARE(master.requests, pages);
}

void QueryTest::saysHowTheRunEnded_data()
{
    // What stderr says, with stdout and stderr on a terminal or not.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("code");
    // One page asked for ends with it: the time-out is an hour.
    const QStringList onePage{u"--max-pages"_s, u"1"_s, u"--timeout"_s, u"3600"_s};
    // The fixture's master sends two servers on its first page; its five servers take three pages,
    // as the row for a whole list shows.
    const QString more = u"kestrano-query: the list is partial: 2 servers from 1 page, then --max-pages stopped the run"_s;
    // Off the terminal the message is expected with its line break. On one, the output has been
    // split into lines and joined again, so the row below leaves the break out.
    QTest::newRow("one page of more, not on a terminal") << onePage << false << more + u'\n' << 4;
    QTest::newRow("one page of more, on a terminal") << onePage << true << more << 4;
    // The text stops before the elapsed time, which differs from run to run.
    QTest::newRow("a whole list, on a terminal") << QStringList{} << true
                                                 << u"kestrano-query: 5 servers from 3 pages in "_s << 0;
    QTest::newRow("a whole list, not on a terminal") << QStringList{} << false << QString() << 0;
    // A master that answers with an empty list has given a complete one: exit code 0, unlike the 3
    // for no reply.
    QTest::newRow("nothing matches, on a terminal") << QStringList{u"--map"_s, u"nosuchmap"_s} << true
                                                    << u"kestrano-query: 0 servers in "_s << 0;
}

// One table serves both ways of running the tool. Off the terminal the messages are read from
// standard error alone; on it they come mixed with the list, so the test looks for the text within
// the whole.
void QueryTest::saysHowTheRunEnded()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, terminal);
    QFETCH(QString, says);
    QFETCH(int, code);
    arguments << u"--master"_s << u"127.0.0.1:%1"_s.arg(m_master->port);
    QString errors;
    // The options of script: -q leaves out its own messages, -e passes on the exit code of the
    // command, -f flushes at once, and -c gives the command. /dev/null takes the recording. The
    // arguments are joined by blanks without quoting, so a row here cannot use an argument that
    // holds a blank.
    if (terminal) {
        // script gives the tool a terminal; what it shows is stdout and stderr together.
        const QString command = QStringLiteral(KESTRANO_QUERY) + u' ' + arguments.join(u' ');
        const Run result = run(u"script"_s, {u"-qefc"_s, command, u"/dev/null"_s});
        QCOMPARE(result.code, code);
        errors = result.lines.join(u'\n');
    } else {
        const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments);
        QCOMPARE(result.code, code);
        errors = result.errors;
    }
    // A row that expects no text asks for no output at all, which is stricter than finding nothing
    // in particular.
    QVERIFY2(says.isEmpty() ? errors.isEmpty() : errors.contains(says), qPrintable(errors));
}

// The behaviour number chooses the played master's replies: 7 sends datagrams that are too long,
// and the other value in use, 0, pages in the ordinary way.
void QueryTest::pagesThroughPeers_data()
{
    // The paging's rules are tested without a socket beside the query's
    // core; here, what reaches it through one.
    QTest::addColumn<int>("behaviour");
    QTest::addColumn<QList<int>>("servers");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("requests");
    QTest::newRow("pages with the last address as seed") << 0 << QList<int>{1, 2, 3} << 0 << 2;
    // Too long a datagram is ignored and does not count as a reply, so the run ends like one with
    // a silent master: exit code 3 after the request and its one retry, two in all.
    QTest::newRow("oversized datagrams only") << 7 << QList<int>{} << 3 << 2;
}

void QueryTest::pagesThroughPeers()
{
    QFETCH(int, behaviour);
    QFETCH(QList<int>, servers);
    QFETCH(int, code);
    QFETCH(int, requests);
    FakeMaster master([behaviour](int n) -> QList<QByteArray> {
        // 16385 is one byte above the largest datagram a reader accepts, and 60000 is far above
        // it.
        if (behaviour == 7)
            return {QByteArray(16385, '\x01'), QByteArray(60000, '\x02')};
        // The first page has no end marker, so the tool has to ask for a second; that one holds
        // server 3 and the marker.
        return {n == 1 ? Header + entry(1) + entry(2) : Header + entry(3) + Zero};
    });
    // The short time-out and the single retry keep the silent case brief, and the page limit stops
    // the run if the end marker should be missed.
    const Run result = query(master.socket.localPort(),
                             {u"--all"_s, u"--timeout"_s, u"0.2"_s, u"--retries"_s, u"1"_s,
                              u"--max-pages"_s, u"20"_s});
    QStringList expected;
    for (int n : servers)
        expected << line(n);
    QCOMPARE(result.lines, expected);
    QCOMPARE(result.code, code);
    QCOMPARE(master.requests, requests);
    // The second request has to carry the last address of the first page, which is how the master
    // knows where to go on.
    if (behaviour == 0)
        QVERIFY(master.lastRequest.data().contains("10.0.0.2:2"));
}

void QueryTest::nothingListeningEndsAfterTheRetries_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("says"); // before the last line; %1 the port
    QTest::newRow("one request") << QStringList{} << QString();
    QTest::newRow("--all") << QStringList{u"--all"_s} << QString();
    // %1 is filled in below with the text "%1" itself, because the port is not known until the
    // test runs. QString::arg with several arguments replaces them in one pass, so that %1
    // survives for the test to replace.
    const QString asked
        = u"kestrano-query: nothing listens on 127.0.0.1:%1; asking again for page 1 in %2 s (retry %3 of 2)\n"_s;
    QTest::newRow("--verbose") << QStringList{u"--verbose"_s}
                               << asked.arg(u"%1"_s, u"0.25"_s, u"1"_s) + asked.arg(u"%1"_s, u"0.5"_s, u"2"_s);
}

// The errors are compared whole, so without --verbose nothing but the last line may appear. The
// exit code is 3 and not 1: a refused port counts as no reply, not as a network error.
void QueryTest::nothingListeningEndsAfterTheRetries()
{
#if !KESTRANO_BATCHED_UDP
    QSKIP("only the Linux endpoint reads the system's port unreachable");
#endif
    // With an hour's time-out, only the system's word can end the run in time.
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    // A port on which nothing listens, so that the system itself answers each request with "port
    // unreachable".
    const quint16 port = freePort();
    const Run result = query(port, arguments + QStringList{u"--timeout"_s, u"3600"_s});
    QCOMPARE(result.code, 3);
    QCOMPARE(result.errors, says.replace(u"%1"_s, QString::number(port)) + u"kestrano-query: nothing listens on 127.0.0.1:%1\n"_s.arg(port));
}

void QueryTest::masterGoneDuringACrawl()
{
#if !KESTRANO_BATCHED_UDP
    QSKIP("only the Linux endpoint reads the system's port unreachable");
#endif
    // The master sends the first page, then goes away; the query is refused.
    auto first = std::make_unique<FakeMaster>([](int n) {
        // Stays silent from the second request on, so that the tool is still waiting when the
        // socket is closed below.
        return n == 1 ? QList<QByteArray>{Header + entry(1) + entry(2)} : QList<QByteArray>{};
    });
    const quint16 port = first->socket.localPort();
    // Started directly and not through run(), since the test has to act while the tool is still
    // running.
    QProcess process;
    process.start(QStringLiteral(KESTRANO_QUERY), {u"--master"_s, u"127.0.0.1:%1"_s.arg(port), u"--all"_s,
                                                   u"--verbose"_s, u"--timeout"_s, u"0.3"_s, u"--retries"_s, u"4"_s});
    // Waits with the event loop running, which the played master needs in order to receive and
    // answer.
    QTRY_VERIFY_WITH_TIMEOUT(first->requests >= 1, 20000);
    // Destroys the master and with it its socket; from here on the port refuses what is sent to
    // it. The four retries leave time for this to happen between two requests.
    first.reset();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()), u"10.0.0.1:1\n10.0.0.2:2\n"_s);
    // 4 and not 3, because a page had arrived before the master went.
    QCOMPARE(process.exitCode(), 4);
    QVERIFY2(errors.contains(u"nothing listens on 127.0.0.1:%1; asking again"_s.arg(port)), qPrintable(errors));
    QVERIFY2(errors.contains(u"2 servers from 1 page, then nothing listened on the master's port any more"_s),
             qPrintable(errors));
}

void QueryTest::ignoresStrangers()
{
    QUdpSocket stranger;
    FakeMaster master([&](int) -> QList<QByteArray> {
        // Goes to the tool before the true reply does and names server 9, which would be printed
        // first if it were accepted.
        stranger.writeDatagram(Header + entry(9), master.lastRequest.senderAddress(),
                               quint16(master.lastRequest.senderPort()));
        // Gives the stranger's datagram time to be read before the master's own is sent.
        QTest::qWait(50);
        return {Header + entry(1) + Zero};
    });
    const Run result = query(master.socket.localPort(), {u"--all"_s, u"--timeout"_s, u"1"_s});
    QCOMPARE(result.lines, QStringList{line(1)});
    QCOMPARE(result.code, 0);
}

// Each way for a run to stop early, with the number of entries that must still be in the document.
void QueryTest::everyExitClosesTheDocument_data()
{
    QTest::addColumn<int>("answered"); // requests the master answers with two new servers each; -1: all
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("sendsBeforeFailure"); // -1: every send goes out
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("says");
    // A long time-out where no request may be asked again: a retry is a send too.
    const QStringList patient{u"--timeout"_s, u"60"_s};
    const QStringList impatient{u"--timeout"_s, u"0.2"_s};
    // Three sends go out and bring two servers each, which makes 6 entries; the fourth send fails
    // and ends the run with exit code 1.
    QTest::newRow("a send fails part-way") << -1 << patient << 3 << 1 << 6 << u"Network is unreachable"_s;
    QTest::newRow("the first send fails") << -1 << patient << 0 << 1 << 0 << u"Network is unreachable"_s;
    QTest::newRow("the master falls silent") << 1 << impatient << -1 << 4 << 2 << u"stopped answering"_s;
    QTest::newRow("no reply at all") << 0 << impatient << -1 << 3 << 0 << u"no reply from"_s;
    QTest::newRow("--max-pages") << -1 << patient + QStringList{u"--max-pages"_s, u"2"_s} << -1 << 4 << 4
                                 << u"--max-pages"_s;
    // The third page holds servers 5 and 6, and only the first of them is kept: 2 + 2 + 1.
    QTest::newRow("--max-servers") << -1 << patient + QStringList{u"--max-servers"_s, u"5"_s} << -1 << 4 << 5
                                   << u"--max-servers"_s;
}

// The JSON document is written while the run goes on, so each exit has to write its closing part
// too. The test parses the output after each kind of end, and expects it to say that the list is
// incomplete.
void QueryTest::everyExitClosesTheDocument()
{
    QFETCH(int, answered);
    QFETCH(QStringList, arguments);
    QFETCH(int, sendsBeforeFailure);
    QFETCH(int, code);
    QFETCH(int, entries);
    QFETCH(QString, says);
    FakeMaster master([answered](int n) {
        // Request n brings servers 2n - 1 and 2n, so that each page is new: the first brings 1 and
        // 2, the third 5 and 6.
        return answered < 0 || n <= answered ? QList<QByteArray>{Header + entry(2 * n - 1) + entry(2 * n)}
                                             : QList<QByteArray>{};
    });
    arguments << u"--all"_s << u"--format"_s << u"json"_s << u"--retries"_s << u"1"_s << u"--master"_s << u"127.0.0.1:%1"_s.arg(master.socket.localPort());
    const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments, [&](QProcess &process) {
        // The function passed to run() prepares the process; rows with -1 leave its sends alone.
        if (sendsBeforeFailure >= 0)
            failSends(process, sendsBeforeFailure);
    });
    QCOMPARE(result.code, code);
    QVERIFY2(result.errors.contains(says), qPrintable(result.errors));
    QJsonParseError error;
    const QJsonObject document = QJsonDocument::fromJson(result.lines.join(u'\n').toUtf8(), &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(result.lines.join(u'\n')));
    QCOMPARE(document.value(u"entries"_s).toArray().size(), entries);
    QCOMPARE(document.value(u"complete"_s), QJsonValue(false));
}

// Standard input is not used, so closing it changes nothing. With standard error closed as well
// there is nowhere left for the message, and the exit code alone tells of the failure.
void QueryTest::closedDescriptorsAreNoOutput_data()
{
    QTest::addColumn<QString>("redirections");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    const QString closed = u"kestrano-query: cannot write the list: standard output is closed\n"_s;
    QTest::newRow("standard input closed") << u"<&-"_s << 0 << QString();
    QTest::newRow("standard output closed") << u">&-"_s << 5 << closed;
    QTest::newRow("standard input and output closed") << u"<&- >&-"_s << 5 << closed;
    QTest::newRow("all three closed") << u"<&- >&- 2>&-"_s << 5 << QString();
}

void QueryTest::closedDescriptorsAreNoOutput()
{
    // A closed descriptor is a place where nothing goes, not one for the
    // next file the program opens to take; where the list was to go, the
    // run is in vain, and says so.
    QFETCH(QString, redirections);
    QFETCH(int, code);
    QFETCH(QString, says);
    // The shell takes the tool's path as $0 and the rest as "$@". Through exec the tool replaces
    // the shell, so the redirections apply to it and the exit code is its own.
    const Run result = run(u"/bin/sh"_s, {u"-c"_s, u"exec \"$0\" \"$@\" "_s + redirections,
                                          QStringLiteral(KESTRANO_QUERY), u"--format"_s, u"jsonl"_s,
                                          u"--master"_s, u"127.0.0.1:%1"_s.arg(m_master->port)});
    QCOMPARE(result.code, code);
    QCOMPARE(result.errors, says);
    // jsonl writes one line for each server and nothing else, so the five servers make five lines.
    QCOMPARE(result.lines.size(), code == 0 ? 5 : 0);
}

// Writing to /dev/full fails as on a full disk. With SIGPIPE ignored, a write to a pipe without a
// reader returns an error instead of ending the program, so the tool has to notice it by itself.
void QueryTest::failedWritesAreAnError_data()
{
    QTest::addColumn<QString>("output"); // a file, or "pipe" for a pipe whose reader has gone
    QTest::addColumn<QString>("format");
    QTest::newRow("full disk, text") << u"/dev/full"_s << u"text"_s;
    QTest::newRow("full disk, json") << u"/dev/full"_s << u"json"_s;
    QTest::newRow("closed pipe, SIGPIPE ignored") << u"pipe"_s << u"text"_s;
}

void QueryTest::failedWritesAreAnError()
{
    QFETCH(QString, output);
    QFETCH(QString, format);
    // Has new servers for each request and never ends the list, so that the run goes on until the
    // output fails or the page limit stops it. A run in json is held to no more than that limit of
    // 50 pages; one in text has to stop by the second request.
    FakeMaster master([](int n) { return QList<QByteArray>{Header + entry(2 * n - 1) + entry(2 * n)}; });
    const QStringList arguments = {u"--all"_s, u"--format"_s, format, u"--max-pages"_s, u"50"_s,
                                   u"--master"_s, u"127.0.0.1:%1"_s.arg(master.socket.localPort())};
    Run result;
    // "true" exits without reading, which leaves the pipe without a reader. An ignored signal
    // stays ignored through exec, so the trap carries over to the tool.
    if (output == u"pipe"_s) {
        // A shell that ignores SIGPIPE, as some do, passes that on.
        result = run(u"/bin/sh"_s, QStringList{u"-c"_s, u"trap '' PIPE; exec \"$0\" \"$@\" | true"_s,
                                               QStringLiteral(KESTRANO_QUERY)} + arguments);
    } else {
        result = run(QStringLiteral(KESTRANO_QUERY), arguments,
                     [&](QProcess &process) { process.setStandardOutputFile(output); });
    }
    QVERIFY2(result.errors.contains(u"kestrano-query: cannot write the list: "_s), qPrintable(result.errors));
    // The exit code of a pipeline is that of its last command, here "true", so the tool's own
    // cannot be seen.
    if (output != u"pipe"_s)
        QCOMPARE(result.code, 5);
    // It stops asking as soon as the output fails.
    QVERIFY2(master.requests <= (format == u"json"_s ? 50 : 2), qPrintable(QString::number(master.requests)));
}

// The codes are 128 plus the number of the signal: 2 for SIGINT gives 130, 15 for SIGTERM gives
// 143.
void QueryTest::interruptedRunPrintsWhatArrived_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("times");
    QTest::newRow("SIGINT, json") << int(SIGINT) << u"json"_s << 130 << 1;
    QTest::newRow("SIGTERM, text") << int(SIGTERM) << u"text"_s << 143 << 1;
    // As coreutils' timeout sends it, to the program and to its group.
    QTest::newRow("SIGTERM twice, json") << int(SIGTERM) << u"json"_s << 143 << 2;
}

// The first page arrives and the second never does, so the signal finds the tool waiting with two
// servers in hand. Those have to be printed, and the output properly ended.
void QueryTest::interruptedRunPrintsWhatArrived()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, format);
    QFETCH(int, code);
    QFETCH(int, times);
    FakeMaster master([](int n) { return n == 1 ? QList<QByteArray>{Header + entry(1) + entry(2)} : QList<QByteArray>{}; });
    QProcess process;
    process.start(QStringLiteral(KESTRANO_QUERY),
                  {u"--all"_s, u"--format"_s, format, u"--timeout"_s, u"60"_s,
                   u"--master"_s, u"127.0.0.1:%1"_s.arg(master.socket.localPort())});
    // The second request shows that the first page has been taken in. A signal sent earlier could
    // find no servers yet.
    QTRY_COMPARE_WITH_TIMEOUT(master.requests, 2, 10000);

    // The second signal may come while the tool is still finishing because of the first, and must
    // not cut the document short.
    for (int i = 0; i < times; ++i)
        ::kill(pid_t(process.processId()), signalNumber);

    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
    // The tool has to catch the signal and exit by itself; if the signal ended it, this would be a
    // CrashExit.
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
        const QJsonArray entries{QJsonObject{{u"address"_s, u"10.0.0.1"_s}, {u"port"_s, 1}},
                                 QJsonObject{{u"address"_s, u"10.0.0.2"_s}, {u"port"_s, 2}}};
        QCOMPARE(document.value(u"entries"_s).toArray(), entries);
        QCOMPARE(document.value(u"complete"_s), QJsonValue(false));
        // Looks at the raw text, since a parsed object does not keep the order of its fields.
        QVERIFY(out.indexOf(u"\"entries\""_s) < out.indexOf(u"\"complete\""_s));
    } else {
        QCOMPARE(out, u"10.0.0.1:1\n10.0.0.2:2\n"_s);
    }
    // Still two: the signal makes the tool stop, not ask again.
    QCOMPARE(master.requests, 2);
}

// Two pages of one server each, so that the progress line is standing on the screen when the
// second server is printed.
void QueryTest::progressKeepsToItsLine()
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
    QVERIFY2(screen.contains(u"kestrano-query: 1 server from 1 page"_s), qPrintable(screen));
    // The return and the clearing have to come directly before the address, with nothing drawn
    // between them.
    QVERIFY2(screen.contains(u"\r\u001b[K10.0.0.2:2"_s), qPrintable(screen));
}

// The lines a terminal shows after it has been written raw: a carriage
// return goes back to the start of the line, ESC [ K clears the rest of it.
static QStringList screenLines(const QByteArray &raw)
{
    // Keeps the current line and the column of the cursor, and replaces characters as a terminal
    // does. "abc", a return and "X" give "Xbc"; with ESC [ K after the X, they give "X".
    QStringList lines;
    QString current;
    qsizetype column = 0;
    const QString text = QString::fromLocal8Bit(raw);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            column = 0;
        } else if (text[i] == u'\n') {
            // The whole line is kept wherever the cursor stands, so the return in a \r\n does not
            // lose what was written before it.
            lines << current;
            current.clear();
            column = 0;
        } else if (text.mid(i, 3) == u"\u001b[K"_s) {
            current.truncate(column);
            // The loop's own step accounts for the third character of the sequence.
            i += 2;
        } else {
            // Overwrites the character at the cursor and keeps what lies to its right, so
            // leftovers of a longer line stay visible to the tests as they would on a screen.
            current = current.left(column).leftJustified(column) + text[i] + current.mid(column + 1);
            ++column;
        }
    }
    // A last line without a line break, such as a progress line, counts too, unless it is empty.
    if (!current.isEmpty())
        lines << current;
    return lines;
}

// In the rows that expect progress, the tool itself writes the list to the terminal, and can clear
// its status line first.
void QueryTest::statusNeverCutsALine_data()
{
    // How the list reaches the terminal: straight, or through another program.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("through");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("progress"); // whether "N servers from P pages" is drawn before the end
    QTest::newRow("text") << u"text"_s << QString() << QStringList{} << true;
    QTest::newRow("json") << u"json"_s << QString() << QStringList{} << true;
    QTest::newRow("csv") << u"csv"_s << QString() << QStringList{} << true;
    QTest::newRow("jsonl") << u"jsonl"_s << QString() << QStringList{} << true;
    // The reader may write while the progress line stands: it is held back.
    QTest::newRow("json through a pipe") << u"json"_s << u" | cat"_s << QStringList{} << false;
    QTest::newRow("text through a pipe") << u"text"_s << u" | cat"_s << QStringList{} << false;
    QTest::newRow("quiet") << u"json"_s << QString() << QStringList{u"-q"_s} << false;
}

// Runs the tool twice with the same arguments, first with its output captured and then on a
// terminal. The first gives the lines expected; once the tool's own messages are taken away, the
// second has to show the same lines.
void QueryTest::statusNeverCutsALine()
{
    // Three pages, asked for by each of the two runs: progress is drawn after each.
    FakeMaster master([](int n) {
        // Requests 1 to 3 are the pages of the first run and 4 to 6 those of the second: request 4
        // gives page 1 again. This holds as long as neither run asks for a page twice.
        const int page = (n - 1) % 3 + 1;
        return QList<QByteArray>{page < 3 ? Header + entry(2 * page - 1) + entry(2 * page) : Header + entry(5) + Zero};
    });
    QFETCH(QString, format);
    QFETCH(QString, through);
    QFETCH(QStringList, arguments);
    QFETCH(bool, progress);
    arguments << u"--all"_s << u"--format"_s << format << u"--master"_s
              << u"127.0.0.1:%1"_s.arg(master.socket.localPort());
    const Run plain = run(QStringLiteral(KESTRANO_QUERY), arguments);
    QCOMPARE(plain.code, 0);

    // script gives the tool a terminal, and writes what it shows there raw.
    QProcess terminal;
    terminal.start(u"script"_s, {u"-qefc"_s, QStringLiteral(KESTRANO_QUERY) + u' ' + arguments.join(u' ') + through,
                                 u"/dev/null"_s});
    QVERIFY(QTest::qWaitFor([&] { return terminal.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(terminal.exitCode(), 0);
    const QByteArray raw = terminal.readAllStandardOutput();
    QStringList shown = screenLines(raw);
    // The messages are told apart by their prefix, which no line of the list starts with. One that
    // had run into a line of the list would stay behind, or take that line away, and the
    // comparison would fail.
    const QStringList said = shown.filter(QRegularExpression(u"^kestrano-query: "_s));
    for (const QString &line : said)
        shown.removeOne(line);
    shown.removeAll(QString());
    // Every line of the list stands whole on the screen, and only they do.
    QCOMPARE(shown, plain.lines);
    // The return after "1 page" is the start of the next clearing, so this finds a progress line
    // that was drawn and then replaced.
    QCOMPARE(raw.contains("servers from 1 page\r"), progress);
    QCOMPARE(said.isEmpty(), arguments.contains(u"-q"_s));
}

// Messages about retries are meant to stay on the screen while the progress line is redrawn. Both
// are checked, on the replayed screen and in the raw bytes.
void QueryTest::retriesKeepTheirLinesOnATerminal()
{
    // Page 1 comes at once; page 2 only when asked for the third time.
    FakeMaster master([](int n) {
        // Request 1 is page 1. Requests 2 and 3 ask for page 2 in vain, and request 4, the second
        // and last retry, is answered with the end of the list.
        if (n == 1)
            return QList<QByteArray>{Header + entry(1) + entry(2)};
        return n == 4 ? QList<QByteArray>{Header + entry(3) + Zero} : QList<QByteArray>{};
    });
    const QString command = u"%1 --verbose --timeout 0.2 --master 127.0.0.1:%2"_s
                                .arg(QStringLiteral(KESTRANO_QUERY)).arg(master.socket.localPort());
    QProcess terminal;
    terminal.start(u"script"_s, {u"-qefc"_s, command, u"/dev/null"_s});
    QVERIFY(QTest::qWaitFor([&] { return terminal.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(terminal.exitCode(), 0);
    const QByteArray raw = terminal.readAllStandardOutput();
    const QStringList said = screenLines(raw).filter(QRegularExpression(u"^kestrano-query: "_s));
    // The pause starts at the time-out and doubles: 0.2 s before the first retry, 0.4 s before the
    // second.
    const QString stopped = u"kestrano-query: the master stopped answering; it may be limiting requests; "
                            "asking again for page 2 in %1 s (retry %2 of 2)"_s;
    // Each retry stands on the screen, whole, and the progress is drawn again below each.
    QVERIFY2(said.contains(stopped.arg(u"0.2"_s).arg(1)) && said.contains(stopped.arg(u"0.4"_s).arg(2)),
             raw.constData());
    // The terminal turns a line break into \r\n. The progress has to follow directly, once for
    // each retry.
    QCOMPARE(raw.count("(retry 1 of 2)\r\nkestrano-query: 2 servers from 1 page"), 1);
    QCOMPARE(raw.count("(retry 2 of 2)\r\nkestrano-query: 2 servers from 1 page"), 1);
    // The final summary replaces the progress line and is the last thing said.
    QVERIFY2(said.last().startsWith(u"kestrano-query: 3 servers from 2 pages in "_s), raw.constData());
}

void QueryTest::waitingSaysWhy_data()
{
    QTest::addColumn<bool>("answersFirst"); // the master answers the first request, then falls silent
    QTest::addColumn<QString>("says");
    QTest::newRow("a master that never answered")
        << false << u"kestrano-query: no answer; asking again for page 1 in 0.2 s (retry 1 of 1)\n"_s;
    QTest::newRow("a master that answered, then fell silent")
        << true << u"kestrano-query: the master stopped answering; it may be limiting requests; "
                   "asking again for page 2 in 0.2 s (retry 1 of 1)\n"_s;
}

// The wording depends on whether the master has answered before: silence from the start may mean
// that no master is there, while silence after a page suggests one that limits requests.
void QueryTest::waitingSaysWhy()
{
    QFETCH(bool, answersFirst);
    QFETCH(QString, says);
    FakeMaster master([answersFirst](int n) {
        return answersFirst && n == 1 ? QList<QByteArray>{Header + entry(1) + entry(2)} : QList<QByteArray>{};
    });
    const Run result = query(master.socket.localPort(),
                             {u"--all"_s, u"--verbose"_s, u"--timeout"_s, u"0.2"_s, u"--retries"_s, u"1"_s});
    // With a page in hand the list is partial, 4; without one there was no reply at all, 3.
    QCOMPARE(result.code, answersFirst ? 4 : 3);
    // A first answer slower than the time-out is asked for again, and said so, first.
    QVERIFY2(result.errors.contains(says), qPrintable(result.errors));
    if (answersFirst)
        QVERIFY2(result.errors.contains(u"before the end of its list; it may be limiting requests: "
                                        "ask again later, or with more --retries"_s),
                 qPrintable(result.errors));
}

// The rows also mix upper and lower case in the format's name. For json, the output column holds
// the entries expected, one object a line, and not the document itself.
void QueryTest::printsEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("region"); // of the fixture: Europe holds 10.0.0.2:2 and 10.0.0.3:3, 5 none
    QTest::addColumn<QString>("output");
    const QString csv = u"address,port\n10.0.0.2,2\n10.0.0.3,3\n"_s;
    const QString jsonl = u"{\"address\": \"10.0.0.2\", \"port\": 2}\n{\"address\": \"10.0.0.3\", \"port\": 3}\n"_s;
    QTest::newRow("csv") << u"csv"_s << u"3"_s << csv;
    QTest::newRow("CSV") << u"CSV"_s << u"3"_s << csv;
    QTest::newRow("csv, no servers: the header alone") << u"csv"_s << u"5"_s << u"address,port\n"_s;
    QTest::newRow("jsonl") << u"jsonl"_s << u"3"_s << jsonl;
    QTest::newRow("JsonL") << u"JsonL"_s << u"3"_s << jsonl;
    QTest::newRow("jsonl, no servers: nothing") << u"jsonl"_s << u"5"_s << QString();
    // The document's entries are the very objects jsonl writes a line each.
    QTest::newRow("json: jsonl's objects") << u"json"_s << u"3"_s << jsonl;
    QTest::newRow("json, no servers: no entries") << u"json"_s << u"5"_s << QString();
    QTest::newRow("Text") << u"Text"_s << u"3"_s << u"10.0.0.2:2\n10.0.0.3:3\n"_s;
}

void QueryTest::printsEachFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, region);
    QFETCH(QString, output);
    const Run result = run(QStringLiteral(KESTRANO_QUERY),
                           {u"--all"_s, u"--format"_s, format, u"--region"_s, region,
                            u"--master"_s, u"127.0.0.1:%1"_s.arg(m_master->port)});
    QCOMPARE(result.code, 0);
    // The other fields of the document are left out of the comparison; printsJson() looks at
    // those.
    if (format == u"json"_s) {
        QJsonArray objects;
        for (const QString &line : output.split(u'\n', Qt::SkipEmptyParts))
            objects.append(QJsonDocument::fromJson(line.toUtf8()).object());
        const QJsonDocument document = QJsonDocument::fromJson(result.lines.join(u'\n').toUtf8());
        QCOMPARE(document.object().value(u"entries"_s).toArray(), objects);
        return;
    }
    // Puts back the line break that splitting into lines took away. No lines at all stay empty, so
    // a stray line break for an empty list would be noticed where the lines show it.
    QCOMPARE(result.lines.join(u'\n') + (result.lines.isEmpty() ? u""_s : u"\n"_s), output);
}

// Each row gives arguments and a part of the message they must cause. They follow the --master
// that the test puts in front, so a row with a --master of its own overrides it: the parser's
// value() returns the last one given.
void QueryTest::usageErrors_data()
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
    // A resolver takes a bare number for a whole address, off this machine.
    QTest::newRow("a port alone") << QStringList{u"--master"_s, u"40201"_s}
                                  << u"\"40201\" is a port, not a master; did you mean 127.0.0.1:40201?"_s;
    // Read as one 32-bit number, 2130706433 is 127.0.0.1. It is refused all the same, as are the
    // other numeric forms below.
    QTest::newRow("a number as host") << QStringList{u"--master"_s, u"2130706433:27010"_s}
                                      << u"give the address as a.b.c.d"_s;
    QTest::newRow("a number too big for a port") << QStringList{u"--master"_s, u"70000"_s}
                                                 << u"give the address as a.b.c.d"_s;
    QTest::newRow("port 0 alone") << QStringList{u"--master"_s, u"0"_s} << u"give the address as a.b.c.d"_s;
    QTest::newRow("a short address") << QStringList{u"--master"_s, u"10.40201"_s} << u"give the address as a.b.c.d"_s;
    QTest::newRow("a hex address") << QStringList{u"--master"_s, u"0x9d29:27010"_s}
                                   << u"give the address as a.b.c.d"_s;
    QTest::newRow("a leading zero, octal to the system") << QStringList{u"--master"_s, u"127.0.0.010"_s}
        << u"--master \"127.0.0.010\": give the address as a.b.c.d, or a host name; a leading zero is octal to "
           "some programs: did you mean 127.0.0.10:27010?"_s;
    QTest::newRow("an octet over 255") << QStringList{u"--master"_s, u"127.0.0.300:27010"_s}
                                       << u"give the address as a.b.c.d"_s;
    QTest::newRow("map with a backslash") << QStringList{u"--map"_s, u"old\\mill"_s} << u"backslash"_s;
    // The rest of the request takes 18 bytes, so 16367 letters make 16385, the smallest size that
    // is refused.
    QTest::newRow("request too long") << QStringList{u"--map"_s, QString(16367, u'm')}
                                      << u"the request would be 16385 bytes; a master reads at most 16384"_s;
    QTest::newRow("unknown option") << QStringList{u"--colour"_s} << u"colour"_s;
    QTest::newRow("a format as an option") << QStringList{u"--json"_s}
                                           << u"Unknown option 'json'. Did you mean --format json? See"_s;
    QTest::newRow("another, in capitals") << QStringList{u"--CSV"_s} << u"Did you mean --format csv?"_s;
    QTest::newRow("no servers allowed") << QStringList{u"--max-servers"_s, u"0"_s} << u"from 1 to"_s;
    // Does not fit an int, so the conversion itself fails, and the message names the largest value
    // that does.
    QTest::newRow("more pages than can be counted") << QStringList{u"--max-pages"_s, u"99999999999"_s}
                                                    << u"--max-pages takes a whole number from 1 to 2147483647"_s;
    // With --master already given, the stray word counts as a second master, and the message
    // quotes it.
    QTest::newRow("stray argument") << QStringList{u"servers"_s} << u"servers"_s;
    QTest::newRow("a master as argument and as --master") << QStringList{u"127.0.0.1"_s}
                                                         << u"\"127.0.0.1\" and --master 127.0.0.1:"_s;
    QTest::newRow("a misspelt option") << QStringList{u"--regoin"_s, u"Europe"_s}
                                       << u"Unknown option 'regoin'. Did you mean --region? See"_s;
    QTest::newRow("an option cut short") << QStringList{u"--max-s"_s, u"5"_s} << u"Did you mean --max-servers?"_s;
    QTest::newRow("the start of two options") << QStringList{u"--max"_s, u"5"_s}
                                              << u"Did you mean --max-pages or --max-servers?"_s;
    QTest::newRow("a short option mistyped") << QStringList{u"-Q"_s} << u"Did you mean -q?"_s;
    QTest::newRow("quiet and verbose") << QStringList{u"-q"_s, u"--verbose"_s} << u"give one"_s;
    // The region has to be checked before the master. Otherwise "East" would be reported as a
    // second master beside --master, which hides the real mistake.
    QTest::newRow("a region with a blank, unquoted") << QStringList{u"--region"_s, u"Middle"_s, u"East"_s}
                                                     << u"as in --region \"Middle East\""_s;
    QTest::newRow("the same, with an equals sign") << QStringList{u"--region=all"_s, u"world"_s}
                                                   << u"as in --region \"all world\""_s;
}

// All the rows share the same form of failure: exit code 2, nothing on standard output and a
// single line on standard error.
void QueryTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, says);
    // Would answer any request with a complete list, so a mistake that slipped through would show
    // as a successful run.
    FakeMaster master([](int) { return QList<QByteArray>{Header + entry(1) + Zero}; });
    arguments.prepend(u"--master=127.0.0.1:%1"_s.arg(master.socket.localPort()));
    const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments);
    QCOMPARE(result.code, 2);
    QVERIFY(result.lines.isEmpty());
    QVERIFY2(result.errors.startsWith(u"kestrano-query: "_s) && result.errors.count(u'\n') == 1,
             qPrintable(result.errors));
    QVERIFY2(result.errors.contains(says), qPrintable(result.errors));
    // Mistakes have to be found before anything is sent.
    QCOMPARE(master.requests, 0);
}

// Covers the three places that can name the master and which of them wins. In the rows where one
// should win, the loser points to a port where nothing listens, so a wrong choice cannot succeed
// by chance.
void QueryTest::masterAsArgument_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1: the master's port; %2: a port where nothing listens
    QTest::addColumn<QString>("environment"); // KESTRANO_MASTER
    QTest::addColumn<QString>("says"); // a usage error, or empty
    const QString nowhere = u"127.0.0.1:%2"_s;
    QTest::newRow("before the options") << QStringList{u"127.0.0.1:%1"_s, u"--all"_s} << QString() << QString();
    QTest::newRow("after them") << QStringList{u"--all"_s, u"--region"_s, u"All world"_s, u"127.0.0.1:%1"_s}
                                << QString() << QString();
    QTest::newRow("a name unknown, no blank to blame") << QStringList{u"--region"_s, u"Middle"_s, u"127.0.0.1:%1"_s}
                                                       << QString() << u"unknown region \"Middle\""_s;
    // Two arguments are refused even when they are the same; the message names the second.
    QTest::newRow("two masters") << QStringList{u"127.0.0.1:%1"_s, u"127.0.0.1:%1"_s} << QString()
                                 << u"unexpected argument \"127.0.0.1:"_s;
    // An error names the master as it was given.
    QTest::newRow("a bad port") << QStringList{u"127.0.0.1:0"_s} << QString()
                                << u"the master \"127.0.0.1:0\": give HOST or HOST:PORT with a port from 1 to 65535"_s;
    QTest::newRow("a blank") << QStringList{u"127.0.0.1 "_s} << QString() << u"the master \"127.0.0.1 \" holds a blank"_s;
    QTest::newRow("a short address") << QStringList{u"10.40201"_s} << QString()
                                     << u"the master \"10.40201\": give the address as a.b.c.d"_s;
    // The environment names the master where nothing else does.
    QTest::newRow("from the environment") << QStringList{} << u"127.0.0.1:%1"_s << QString();
    QTest::newRow("the argument wins") << QStringList{u"127.0.0.1:%1"_s} << nowhere << QString();
    QTest::newRow("--master wins") << QStringList{u"--master"_s, u"127.0.0.1:%1"_s} << nowhere << QString();
    // Set but empty. That the test also sets the variable to nothing in rows without an
    // environment keeps those rows on the same path.
    QTest::newRow("empty, as unset") << QStringList{u"--master"_s, u"127.0.0.1:%1"_s} << QString(u""_s) << QString();
    // A bad value is reported under the variable's own name and does not fall back to the default.
    QTest::newRow("a bad one") << QStringList{} << u"127.0.0.1:0"_s
                               << u"KESTRANO_MASTER \"127.0.0.1:0\": give HOST or HOST:PORT"_s;
    QTest::newRow("a port alone") << QStringList{} << u"%1"_s
                                  << u"KESTRANO_MASTER \"%1\" is a port, not a master; did you mean 127.0.0.1:%1?"_s;
    QTest::newRow("an IPv6 one") << QStringList{} << u"[::1]:%1"_s
                                 << u"KESTRANO_MASTER \"[::1]:%1\": IPv6 masters are not supported"_s;
}

// Calls run() with the row's arguments alone, since adding a --master would defeat the purpose.
void QueryTest::masterAsArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    QFETCH(QString, says);
    const QString nowhere = QString::number(freePort());
    // Ports are chosen at run time, so the rows hold placeholders. They are replaced in the
    // arguments, in the environment and in the text expected.
    arguments.replaceInStrings(u"%1"_s, QString::number(m_master->port)).replaceInStrings(u"%2"_s, nowhere);
    environment.replace(u"%1"_s, QString::number(m_master->port)).replace(u"%2"_s, nowhere);
    says.replace(u"%1"_s, QString::number(m_master->port));
    const Run result = run(QStringLiteral(KESTRANO_QUERY), arguments, [&](QProcess &process) {
        // Starts from the test's own environment, so that the tool still finds what it needs
        // there, and then always sets KESTRANO_MASTER. A value from the developer's shell cannot
        // leak into a row.
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(u"KESTRANO_MASTER"_s, environment);
        process.setProcessEnvironment(variables);
    });
    if (says.isEmpty()) {
        // The five servers of the fixture show that the shared master was the one asked.
        QCOMPARE(result.lines, QStringList({line(1), line(2), line(3), line(4), line(5)}));
        QCOMPARE(result.code, 0);
    } else {
        QVERIFY2(result.errors.contains(says), qPrintable(result.errors));
        // The user did not write --master in these rows, so the message must not blame it.
        QVERIFY2(!result.errors.contains(u"--master"_s), qPrintable(result.errors));
        QCOMPARE(result.code, 2);
    }
}

// Creates a QCoreApplication, which gives the sockets and processes their event loop without
// needing a display. The moc file is included after it because the class with Q_OBJECT is declared
// in a source file and not in a header.
QTEST_GUILESS_MAIN(QueryTest)
#include "QueryTest.moc"

// kestrano-master's budget per source address, run as a program against
// sources on 127.1.0.0/16: no source gets more than its budget however many
// ask, and a refusal is told without --verbose.

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray Request("1\xFF" "0.0.0.0:0\0\0", 13);

// The n-th source of a crowd, from 127.1.0.1 on: Linux takes all of 127/8
// as its own, so a socket may send from any of them.
QHostAddress source(int n)
{
    return QHostAddress(u"127.1.%1.%2"_s.arg(n / 250).arg(n % 250 + 1));
}

// kestrano-master serving two made-up servers on a port the system picks.
class Master
{
public:
    explicit Master(const QStringList &arguments)
    {
        m_list.open();
        m_list.write("10.0.0.1:1\n10.0.0.2:2\n");
        m_list.flush();
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(KESTRANO_MASTER),
                      QStringList{m_list.fileName(), u"--listen"_s, u"127.0.0.1:0"_s} + arguments);
        const QRegularExpression serving(u"serving .* on 127\\.0\\.0\\.1:(\\d+)\n"_s);
        if (waitFor([&] { return serving.match(log).hasMatch(); }))
            port = quint16(serving.match(log).captured(1).toUInt());
    }

    // Waits until done() holds of the log, the event loop going on meanwhile.
    bool waitFor(const std::function<bool()> &done)
    {
        return QTest::qWaitFor([&] {
            log += QString::fromLocal8Bit(process.readAllStandardError());
            return done();
        }, 60000);
    }

    // Ends it as an operator would; whether it ended with 0.
    bool stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        const bool ended = process.waitForFinished(10000);
        log += QString::fromLocal8Bit(process.readAllStandardError());
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    quint16 port = 0;
    QProcess process;
    QString log;

private:
    QTemporaryFile m_list;
};

} // namespace

class MasterRateLimitTest : public QObject
{
    Q_OBJECT

private slots:
    void keepsEverySourceToItsBudget_data();
    void keepsEverySourceToItsBudget();
    void tellsTheFirstRefusalWithoutVerbose();
};

void MasterRateLimitTest::keepsEverySourceToItsBudget_data()
{
    QTest::addColumn<int>("sources");
    QTest::newRow("as many as a table of sources held before") << 4096;
    QTest::newRow("one more") << 4097;
}

// Sources take turns for three rounds at one request a minute each. The
// verbose log says what became of each request: the test reads it as it
// sends, so that the master is never held up writing it, and counts the
// answers each address got.
void MasterRateLimitTest::keepsEverySourceToItsBudget()
{
    QFETCH(int, sources);
    Master master({u"--rate"_s, u"1"_s, u"--verbose"_s});
    QVERIFY2(master.port != 0, qPrintable(master.log));
    const auto outcomes = [&] { return master.log.count(u": region "_s) + master.log.count(u": over budget"_s); };
    constexpr int Chunk = 100;
    QElapsedTimer clock;
    clock.start();
    for (int sent = 0; sent < 3 * sources;) {
        for (const int end = std::min(sent + Chunk, 3 * sources); sent < end; ++sent) {
            QUdpSocket client;
            QVERIFY(client.bind(source(sent % sources), 0));
            QCOMPARE(client.writeDatagram(Request, QHostAddress::LocalHost, master.port), qint64(Request.size()));
        }
        QVERIFY2(master.waitFor([&] { return outcomes() >= sent; }), qPrintable(master.log.right(2000)));
    }
    // A budget comes back a minute after it was spent, should this run take that long.
    const int budget = 1 + int(clock.elapsed() / 60000);

    const QRegularExpression outcome(u"^kestrano-master: (127\\.1\\.\\d+\\.\\d+):\\d+: (region|over budget)"_s,
                                     QRegularExpression::MultilineOption);
    QHash<QString, int> answers;
    int answered = 0;
    int firstRound = 0;
    int seen = 0;
    for (const QRegularExpressionMatch &match : outcome.globalMatch(master.log)) {
        if (match.captured(2) == u"region"_s) {
            ++answers[match.captured(1)];
            ++answered;
            firstRound += seen < sources;
        }
        ++seen;
    }
    QCOMPARE(seen, 3 * sources);
    const auto most = std::max_element(answers.cbegin(), answers.cend());
    QVERIFY(most != answers.cend());
    QVERIFY2(*most <= budget, qPrintable(u"%1 was answered %2 times"_s.arg(most.key()).arg(*most)));
    // Sources that share a slot share its budget: about one in sixteen of
    // 4,096. Far fewer answers would mean that most sources share.
    QVERIFY2(firstRound >= sources * 9 / 10, qPrintable(QString::number(firstRound)));
    QVERIFY(master.stop());
    QVERIFY2(master.log.contains(u"answered %1 requests, failed to send 0, ignored 0 malformed, refused %2 over budget"_s
                                     .arg(answered).arg(3 * sources - answered)),
             qPrintable(master.log.right(500)));
}

// Without --verbose, the first refusal of a source's budget is logged; the
// ones that follow within the minute are only counted.
void MasterRateLimitTest::tellsTheFirstRefusalWithoutVerbose()
{
    Master master({u"--rate"_s, u"1"_s});
    QVERIFY2(master.port != 0, qPrintable(master.log));
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress::LocalHost, 0));
    client.writeDatagram(Request, QHostAddress::LocalHost, master.port);
    QVERIFY(client.waitForReadyRead(10000));
    client.receiveDatagram();
    for (int i = 0; i < 3; ++i)
        client.writeDatagram(Request, QHostAddress::LocalHost, master.port);
    const QString refused = u"kestrano-master: 127.0.0.1:%1: over budget, refused; more refusals of its budget "
                            "in the next minute are counted, not logged\n"_s.arg(client.localPort());
    QVERIFY2(master.waitFor([&] { return master.log.contains(refused); }), qPrintable(master.log));
    QVERIFY(master.stop());
    QCOMPARE(master.log.count(u"over budget, refused"_s), 1);
    QVERIFY2(master.log.contains(QRegularExpression(u"refused [123] over budget, .*held back 0 lines"_s)),
             qPrintable(master.log));
    QVERIFY(!client.hasPendingDatagrams());
}

QTEST_GUILESS_MAIN(MasterRateLimitTest)
#include "MasterRateLimitTest.moc"

// What the programs share: the command line of all three, and the watch
// on termination signals.

#include "KestranoVersion.h"
#include "ToolTestSupport.h"
#include "SignalWatcher.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>

#include <csignal>

using namespace Qt::StringLiterals;

class CommonTest : public QObject
{
    Q_OBJECT

private slots:
    void commandLines_data();
    void commandLines();
    void unwritableOutputIsAnError_data();
    void unwritableOutputIsAnError();
    void aRepeatedTerminationSignalIsOneRequest();
    void aLaterTerminationSignalIsNotWaitedFor();
};

void CommonTest::commandLines_data()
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
                << path << QStringList{version} << 0 << u"%1 %2"_s.arg(QLatin1String(name), QStringLiteral(KESTRANO_VERSION)) << QString();
        }
        QTest::addRow("%s --bogus", name)
            << path << QStringList{u"--bogus"_s} << 2 << QString()
            << u"%1: Unknown option 'bogus'. See %1 --help.\n"_s.arg(QLatin1String(name));
    }
    QTest::newRow("kestrano-query's help names defaults and regions")
        << client << QStringList{u"--help"_s} << 0
        << u"Usage: kestrano-query [options] [ADDR[:PORT]]\nAsks a master server for game servers and prints one a.b.c.d:port "
           "line each.\nRegions: \"USA East\", \"USA West\", \"South America\", \"Europe\", \"Asia\", "
           "\"Australia\", \"Middle East\", \"Africa\", \"All world\".\n"_s << QString();
    // The figures' address has no default port: one must be named. A
    // number is an address only as a.b.c.d: the system reads "0" as every
    // interface and "27010" as 0.0.105.130.
    const QStringList shorthands = {u"0"_s, u"27010"_s, u"10.1"_s, u"2130706433"_s, u"0x7f000001"_s, u"127.0.1"_s,
                                    u"127.0.0.256"_s};
    QStringList badMetrics = {u"127.0.0.1"_s, u"127.0.0.1:65536"_s, u"metrics.example.net:9231"_s, u":9231"_s};
    for (const QString &number : shorthands)
        badMetrics += number + u":9231"_s;
    for (const QString &metrics : badMetrics) {
        QTest::addRow("kestrano-master --metrics %s", qPrintable(metrics))
            << master << QStringList{u"servers.txt"_s, u"--metrics"_s, metrics} << 2 << QString()
            << u"kestrano-master: --metrics takes an IPv4 address as a.b.c.d (0.0.0.0: every interface) or "
               "localhost, and a port, such as 127.0.0.1:9231\n"_s;
    }
    for (const QString &number : shorthands) {
        for (const QString &listen : {number, number + u":27010"_s}) {
            QTest::addRow("kestrano-master --listen %s", qPrintable(listen))
                << master << QStringList{u"servers.txt"_s, u"--listen"_s, listen} << 2 << QString()
                << u"kestrano-master: --listen takes an IPv4 address as a.b.c.d (0.0.0.0: every interface) or "
                   "localhost, and a port, such as 127.0.0.1:27010\n"_s;
        }
    }
    // A leading zero is octal to the system's parsers: 127.0.0.010 is 127.0.0.8.
    for (const auto &[option, port] : {std::pair{u"listen"_s, u"27010"_s}, std::pair{u"metrics"_s, u"9231"_s}}) {
        QTest::addRow("kestrano-master --%s with a leading zero", qPrintable(option))
            << master << QStringList{u"servers.txt"_s, u"--"_s + option, u"127.0.0.010:"_s + port} << 2 << QString()
            << u"kestrano-master: --%1 takes an IPv4 address as a.b.c.d (0.0.0.0: every interface) or localhost, "
               "and a port, such as 127.0.0.1:%2; a leading zero is octal to some programs: did you mean "
               "127.0.0.10:%3?\n"_s.arg(option, option == u"listen"_s ? u"27010"_s : u"9231"_s, port);
    }
    // Without a port, the one it would take is in the hint.
    QTest::newRow("kestrano-master --listen with a leading zero and no port")
        << master << QStringList{u"servers.txt"_s, u"--listen"_s, u"010.0.0.1"_s} << 2 << QString()
        << u"kestrano-master: --listen takes an IPv4 address as a.b.c.d (0.0.0.0: every interface) or localhost, "
           "and a port, such as 127.0.0.1:27010; a leading zero is octal to some programs: did you mean "
           "10.0.0.1:27010?\n"_s;
    QTest::newRow("kestrano without a display")
        << window << QStringList{} << 1 << QString()
        << u"kestrano: no display found: neither DISPLAY nor WAYLAND_DISPLAY is set. "
           "Run it on a desktop, or use kestrano-query.\n"_s;
}

void CommonTest::commandLines()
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

void CommonTest::unwritableOutputIsAnError_data()
{
    // What each program was asked to print goes to a full disk.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("what");
    const QList<std::pair<const char *, QString>> programs = {{"kestrano", QStringLiteral(KESTRANO_WINDOW)},
                                                              {"kestrano-query", QStringLiteral(KESTRANO_QUERY)},
                                                              {"kestrano-master", QStringLiteral(KESTRANO_MASTER)}};
    for (const auto &[name, path] : programs) {
        QTest::addRow("%s --help", name) << path << u"--help"_s << u"the help"_s;
        QTest::addRow("%s --version", name) << path << u"--version"_s << u"the version"_s;
    }
}

void CommonTest::unwritableOutputIsAnError()
{
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, what);
    QProcess process;
    process.setStandardOutputFile(u"/dev/full"_s);
    process.start(program, {option});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             u"%1: cannot write %2: No space left on device\n"_s.arg(QFileInfo(program).fileName(), what));
}

void CommonTest::aRepeatedTerminationSignalIsOneRequest()
{
    // Two SIGTERMs back to back, as coreutils' timeout sends them, are
    // reported once and leave the process running. raise() delivers each
    // before it returns, so SIGUSR1 shows where the reports end.
    SignalWatcher watcher({SIGTERM, SIGUSR1});
    QVERIFY(watcher.isWatching());
    QSignalSpy received(&watcher, &SignalWatcher::received);
    QVERIFY(::raise(SIGTERM) == 0);
    QVERIFY(::raise(SIGTERM) == 0);
    QVERIFY(::raise(SIGUSR1) == 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 10000);
    QCOMPARE(received.at(0).first().toInt(), SIGTERM);
    QCOMPARE(received.at(1).first().toInt(), SIGUSR1);
}

void CommonTest::aLaterTerminationSignalIsNotWaitedFor()
{
    // The probe's clean end never comes. Once it has reported the first
    // SIGTERM, SIGTERMs go on until one ends it: one that comes well after
    // the first is left to the system, a way out when a clean end hangs.
    // Until then the watcher reports nothing more.
    QProcess probe;
    probe.start(QStringLiteral(KESTRANO_SIGNAL_PROBE));
    QVERIFY(probe.waitForReadyRead(30000));
    QCOMPARE(probe.readLine(), "watching\n");
    ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
    QVERIFY(probe.waitForReadyRead(30000));
    QCOMPARE(probe.readLine(), "received 15\n");
    QDeadlineTimer deadline(30000);
    do
        ::kill(static_cast<pid_t>(probe.processId()), SIGTERM);
    while (!probe.waitForFinished(100) && !deadline.hasExpired());
    QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
    QCOMPARE(probe.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(CommonTest)
#include "CommonTest.moc"

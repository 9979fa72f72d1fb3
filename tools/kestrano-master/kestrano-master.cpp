// kestrano-master: serves a server list to Kestrano and kestrano-query.

#include "ByteRate.h"
#include "CommandLine.h"
#include "ListReloader.h"
#include "HostText.h"
#include "KestranoVersion.h"
#include "ListAccess.h"
#include "LogWriter.h"
#include "MasterAddress.h"
#include "MasterServer.h"
#include "MetricsServer.h"
#include "PrintableText.h"
#include "ServerListFile.h"
#include "ServiceNotifier.h"
#include "SignalWatcher.h"
#include "StandardStreams.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <limits>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace {

#ifdef SIGHUP
constexpr int Reload = SIGHUP;
constexpr const char *ReloadAdvice = "send SIGHUP";
#else
constexpr int Reload = -1; // no such signal here: a change to the file still reloads
constexpr const char *ReloadAdvice = "restart kestrano-master";
#endif

// What the log may hold while it is written: what -v logs of a few seconds
// of a busy master. The bytes bound it too, as a stranger's request can make
// a line of some 64 KiB (its bytes escaped).
constexpr std::size_t QueuedLogLines = 4096;
constexpr std::size_t QueuedLogBytes = 1 << 20;

// Once the master serves, every line goes through its log's writer, from
// whichever thread, and none waits for the log; before (usage errors,
// --check, on the one thread there is), straight to standard error.
LogWriter *servingLog = nullptr;

void say(const QString &line)
{
    if (servingLog)
        servingLog->post("kestrano-master: " + line.toLocal8Bit().toStdString() + "\n");
    else
        std::fprintf(stderr, "kestrano-master: %s\n", qPrintable(line));
}

[[noreturn]] void fail(int code, const QString &message)
{
    say(message);
    if (servingLog)
        servingLog->finish(LogWriter::LongestFinish);
    std::exit(code);
}

// What Qt itself says (a warning from a thread, a watch it cannot set) is
// logged as the rest is, printable.
void logQtMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    servingLog->post("kestrano-master: " + kestrano::printableText(message.toStdString()) + "\n");
}

int positiveNumber(const QCommandLineParser &parser, const QString &option, int most = std::numeric_limits<int>::max())
{
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 1 || value > most)
        fail(2, QStringLiteral("--%1 takes a whole number from 1 to %2").arg(option).arg(most));
    return value;
}

// "300 servers", with the duplicate lines dropped, if any.
QString describe(const kestrano::ServerIndex &servers)
{
    QString text = QStringLiteral("%1 server%2").arg(servers.size()).arg(servers.size() == 1 ? "" : "s");
    if (servers.duplicates() > 0)
        text += QStringLiteral(" (%1 duplicate line%2 dropped)").arg(servers.duplicates())
                    .arg(servers.duplicates() == 1 ? "" : "s");
    return text;
}

// What started a load again, as the log says it.
QString cause(ListReloader::Cause cause)
{
    if (cause.fileChanged && cause.asked)
        return QStringLiteral("on a change to the file and SIGHUP");
    return cause.asked ? QStringLiteral("on SIGHUP") : QStringLiteral("on a change to the file");
}

// Whether the system has the address now. The master binds one it does
// not have yet too, and answers once it comes; a bind of its own, without
// that leave, tells.
bool systemHas(const QHostAddress &address)
{
    QUdpSocket probe;
    return probe.bind(address, 0) || probe.error() != QAbstractSocket::SocketAddressNotAvailableError;
}

// Each line of a list's report; `after` closes the last one.
void tell(QStringList lines, const QString &after = {})
{
    if (!lines.isEmpty())
        lines.last() += after;
    for (const QString &line : lines)
        say(line);
}

void warn(const QString &warning)
{
    say(QStringLiteral("warning: ") + warning);
}

// A list that loaded and holds no servers is no error, but seldom meant:
// every client gets an empty list.
void warnIfEmpty(const QString &fileName, const kestrano::ServerIndex &servers)
{
    if (servers.size() == 0)
        warn(QStringLiteral("%1 is empty: it lists no servers, so every request is answered with an empty list")
                 .arg(fileName));
}

// An IPv4 address written a.b.c.d or localhost, and a port, from the
// option's "ADDR:PORT"; any other text is a usage error, which example
// shows the way out of.
std::pair<QHostAddress, quint16> addressAndPort(const QString &option, const QString &text, const QString &example)
{
    const auto split = kestrano::splitMasterAddress(text.toStdString());
    const kestrano::HostText host = split ? kestrano::readHostText(split->host) : kestrano::HostText{};
    if (host.kind != kestrano::HostText::Kind::Address) {
        const QString hint = split ? CommandLine::leadingZeroHint(QString::fromStdString(split->host),
                                                                  QString::number(split->port))
                                   : QString();
        fail(2, QStringLiteral("--%1 takes an IPv4 address as a.b.c.d (0.0.0.0: every interface) or localhost, "
                               "and a port, such as %2%3").arg(option, example, hint));
    }
    return {QHostAddress(host.address), split->port};
}

// What the command line asks for.
struct Settings
{
    QString fileName;
    QHostAddress address;
    quint16 port = 0;
    QString listenText; // as given, for messages
    QHostAddress metricsAddress; // null: no metrics
    quint16 metricsPort = 0;
    MasterServer::Limits limits;
    int threads = 1;
    bool verbose = false;
    bool check = false;
};

// Reads the command line; a usage error ends the program with exit code 2.
Settings parseSettings()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the servers listed in FILE to Kestrano and kestrano-query.\n"
        "FILE holds one server a line: a.b.c.d:port, then key=value fields among\n"
        "region (a name or 0-7), secure, linux, whitelisted (0 or 1), players, max\n"
        "and map; a value with blanks is quoted: region=\"Middle East\".\n"
        "'#' starts a comment. The list is loaded again when the file changes\n"
        "%1; %2 and %3 end it.")
        .arg(Reload > 0 ? QStringLiteral("and on SIGHUP") : QStringLiteral("(there is no SIGHUP here)"),
             SignalWatcher::interruptName(),
             SignalWatcher::terminationName()));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The server list."));
    const QList<QCommandLineOption> options{
        {QStringLiteral("listen"), QStringLiteral("Address and port to answer on, port 27010 when none is given "
                                          "(default: 127.0.0.1:27010)."),
         QStringLiteral("ADDR[:PORT]"), QStringLiteral("127.0.0.1:27010")},
        {QStringLiteral("page"), QStringLiteral("Most servers in one reply (default: 231)."), QStringLiteral("N"),
         QStringLiteral("231")},
        {QStringLiteral("rate"), QStringLiteral("Requests a minute answered per source network (default: 60)."),
         QStringLiteral("N"), QStringLiteral("60")},
        {QStringLiteral("rate-prefix"), QStringLiteral("Leading bits of a source address that name its network, "
                                                       "from 8 to 32; 32 is one budget an address (default: 24)."),
         QStringLiteral("LEN"), QStringLiteral("24")},
        {QStringLiteral("max-send"), QStringLiteral("Bytes a second of replies to all sources together, with k, M or "
                                                    "G for thousands, millions, billions (default: 10M)."),
         QStringLiteral("RATE"), QStringLiteral("10M")},
        {QStringLiteral("threads"),
         QStringLiteral("Threads that answer, each on a socket of its own; every request of a source network "
                        "reaches the same one (default: %1).")
             .arg(UdpSocketGroup::mostHandlers() == 1
                      ? QStringLiteral("1, as a port's sockets are not steered by source here")
                      : QStringLiteral("%1, one for each processor it may run on")
                            .arg(UdpSocketGroup::defaultHandlers())),
         QStringLiteral("N"), QString::number(UdpSocketGroup::defaultHandlers())},
        {QStringLiteral("metrics"),
         QStringLiteral("Serve figures for Prometheus at http://ADDR:PORT/metrics; off unless given."),
         QStringLiteral("ADDR:PORT")},
        {{QStringLiteral("v"), QStringLiteral("verbose")}, QStringLiteral("Log every request to stderr.")},
        {QStringLiteral("check"), QStringLiteral("Read FILE, report every bad line and the servers it holds, "
                                                 "and exit with 0 if it would load, 1 if not; listen on nothing.")},
    };
    CommandLine::parseOrExit(parser, options, QCoreApplication::arguments());
    if (parser.positionalArguments().size() != 1)
        fail(2, QStringLiteral("give one server list FILE (see --help)"));

    Settings settings;
    settings.fileName = parser.positionalArguments().first();
    settings.listenText = parser.value(QStringLiteral("listen"));
    std::tie(settings.address, settings.port) =
        addressAndPort(QStringLiteral("listen"),
                       QString::fromStdString(kestrano::withDefaultPort(settings.listenText.toStdString())),
                       QStringLiteral("127.0.0.1:27010"));
    if (parser.isSet(QStringLiteral("metrics"))) {
        std::tie(settings.metricsAddress, settings.metricsPort) =
            addressAndPort(QStringLiteral("metrics"), parser.value(QStringLiteral("metrics")),
                           QStringLiteral("127.0.0.1:9231"));
    }
    const int pageSize = positiveNumber(parser, QStringLiteral("page"));
    if (pageSize > int(kestrano::MaxPageSize))
        fail(2, QStringLiteral("--page takes at most %1: a reply of more servers would not fit the %2 bytes "
                               "a client reads").arg(kestrano::MaxPageSize).arg(kestrano::MaxDatagramSize));
    settings.limits.pageSize = std::size_t(pageSize);
    settings.limits.perMinute = positiveNumber(parser, QStringLiteral("rate"));
    bool prefixRead = false;
    settings.limits.prefixLength = parser.value(QStringLiteral("rate-prefix")).toInt(&prefixRead);
    if (!prefixRead || settings.limits.prefixLength < kestrano::RateLimiter::ShortestPrefix
        || settings.limits.prefixLength > kestrano::RateLimiter::LongestPrefix)
        fail(2, QStringLiteral("--rate-prefix takes a prefix length from %1 to %2, such as 24 for a /24")
                    .arg(kestrano::RateLimiter::ShortestPrefix).arg(kestrano::RateLimiter::LongestPrefix));
    const auto maxSend = kestrano::parseByteRate(parser.value(QStringLiteral("max-send")).toStdString());
    if (!maxSend)
        fail(2, QStringLiteral("--max-send takes bytes a second, a whole number from 1 to 1000G with k, M or G "
                               "for thousands, millions or billions, such as 10M; not \"%1\"")
                    .arg(parser.value(QStringLiteral("max-send"))));
    settings.limits.maxSend = *maxSend;
    settings.threads = positiveNumber(parser, QStringLiteral("threads"), UdpSocketGroup::mostHandlers());
    settings.verbose = parser.isSet(QStringLiteral("verbose"));
    settings.check = parser.isSet(QStringLiteral("check"));
    return settings;
}

// Serves what a load brought, or the list before it on, with the facts of
// the load: the two are published together, so that a scrape sees both or
// neither. A file that looks half written is waited for: that is no load.
void publish(MasterServer &master, const ServerListFile &list)
{
    if (list.unfinished)
        return;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    master.serve(std::make_shared<const kestrano::ServedList>(
        master.served()->afterLoad(list.index, double(list.loadMs) / 1000, now)));
}

// Tells of the list loaded at start, served from now on; the exit code,
// 0 while it serves.
int startServing(MasterServer &master, const ServerListFile &list, const Settings &settings)
{
    if (!list.index) {
        tell(list.report());
        return 1;
    }
    say(QStringLiteral("serving %1 from %2 on %3:%4").arg(describe(*list.index), settings.fileName,
                                                         settings.address.toString()).arg(master.port()));
    warnIfEmpty(settings.fileName, *list.index);
    ServiceNotifier::ready(QStringLiteral("serving %1").arg(describe(*list.index)));
    return 0;
}

// Tells of a list loaded again and served, or of the one served on when it
// did not load; the log says what started the load.
void takeReload(MasterServer &master, const ServerListFile &list, ListReloader::Cause why, const QString &fileName,
                int retryInMs)
{
    if (list.index) {
        say(QStringLiteral("loaded %1 from %2 in %3 ms, %4")
                .arg(describe(*list.index), fileName).arg(list.loadMs).arg(cause(why)));
        warnIfEmpty(fileName, *list.index);
    } else {
        // The list served gave its position lists up for the load: it takes them back.
        master.servers()->rebuildLists();
        // A file that looks half written is waited for; the operator may take it as it is.
        const QString advice = list.unfinished ? QStringLiteral("; %1 to take it as it is").arg(ReloadAdvice) : QString();
        const QString retry = retryInMs > 0 ? QStringLiteral("; trying again in %1 s").arg(retryInMs / 1000) : QString();
        tell(list.report(), advice);
        tell({QStringLiteral("%1, still serving the %2 loaded before%3")
                  .arg(cause(why), describe(*master.servers()), retry)});
    }
    ServiceNotifier::ready(QStringLiteral("serving %1").arg(describe(*master.servers())));
}

// The check's line on standard output: what the list holds, or what kept it
// from loading; the exit code.
int tellChecked(const QString &fileName, const ServerListFile &list)
{
    tell(list.report());
    // Root reads the file whatever its mode; the service may not.
    if (const QString unreadable = ListAccess::othersCannotRead(fileName); !unreadable.isEmpty())
        warn(unreadable);
    if (list.index) {
        warnIfEmpty(fileName, *list.index);
        std::printf("%s: %s\n", qPrintable(fileName), qPrintable(describe(*list.index)));
    } else {
        std::printf("%s: %lld error%s, %zu server%s on the good lines\n", qPrintable(fileName),
                    qlonglong(list.errorCount), list.errorCount == 1 ? "" : "s", list.serversRead,
                    list.serversRead == 1 ? "" : "s");
    }
    if (!CommandLine::outputWritten(QStringLiteral("the check's result")))
        return 1;
    return list.index ? 0 : 1;
}

// Reads the list as the start would, and tells whether it would load; the
// exit code. The read runs on a thread of its own, so that SIGINT and SIGTERM
// end a long check at once, with 128 and the signal's number, as a shell
// reports a program the signal ended.
int check(const QString &fileName, const SignalWatcher &signalWatcher)
{
    ServerListFile list;
    std::thread loader;
    try {
        loader = std::thread([&] {
            list = ServerListFile::load(fileName, {});
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                                      Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        // No thread to be had: the read runs here, and a signal ends it as it would any program.
        return tellChecked(fileName, ServerListFile::load(fileName, {}));
    }
    int endedBy = 0;
    QObject::connect(&signalWatcher, &SignalWatcher::received, [&](int signalNumber) {
        if (signalNumber == SIGINT || signalNumber == SIGTERM) {
            endedBy = signalNumber;
            QCoreApplication::quit();
        }
    });
    QCoreApplication::exec();
    if (endedBy != 0) {
        // The read is abandoned, not waited for: it may never end.
        std::fprintf(stderr, "kestrano-master: the check of %s ended on %s\n", qPrintable(fileName),
                     qPrintable(endedBy == SIGINT ? SignalWatcher::interruptName() : SignalWatcher::terminationName()));
        std::fflush(nullptr);
        std::_Exit(128 + endedBy);
    }
    loader.join();
    return tellChecked(fileName, list);
}

// Serves the figures when the command line asks for them; an address it
// cannot have ends the program.
void serveMetrics(MetricsServer &metrics, const Settings &settings)
{
    if (settings.metricsAddress.isNull())
        return;
    if (!metrics.listen(settings.metricsAddress, settings.metricsPort))
        fail(1, QStringLiteral("cannot serve metrics on %1:%2: %3")
                    .arg(settings.metricsAddress.toString()).arg(settings.metricsPort).arg(metrics.errorString()));
    say(QStringLiteral("metrics on http://%1:%2/metrics").arg(settings.metricsAddress.toString()).arg(metrics.port()));
}

} // namespace

int main(int argc, char *argv[])
{
    // Started with a standard descriptor closed, the signal pipe would take
    // its number, and the log would be written into the pipe.
    StandardStreams::openClosed();
    // A log whose reader has gone does not end the master: it goes on
    // answering, and counts the lines it could not write.
    StandardStreams::ignoreBrokenPipes();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrano-master"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));

    // Watched before anything else, so that no signal finds the process
    // unprepared: SIGINT and SIGTERM end it cleanly, SIGHUP loads the list again.
    SignalWatcher signalWatcher({SIGINT, SIGTERM, Reload});
    if (!signalWatcher.isWatching())
        fail(1, QStringLiteral("cannot set up signal handling"));

    const Settings settings = parseSettings();
    if (settings.check)
        return check(settings.fileName, signalWatcher);
    // From here on, every thread logs through it.
    LogWriter log(QueuedLogLines, QueuedLogBytes);
    servingLog = &log;
    const QtMessageHandler previousHandler = qInstallMessageHandler(logQtMessage);
    MasterServer master(settings.limits, settings.threads, settings.verbose, log);
    // Bound before the list loads, so that a restart never leaves the port
    // closed: what comes meanwhile is not answered, and clients ask again.
    if (!master.listen(settings.address, settings.port))
        fail(1, QStringLiteral("cannot listen on %1: %2").arg(settings.listenText, master.errorString()));
    if (!systemHas(settings.address))
        say(QStringLiteral("%1 is not on any interface yet; answers begin when it comes")
                .arg(settings.address.toString()));
    // The list loads on a thread of its own, first at start and then on each
    // change or SIGHUP; until a new one is whole, the old one is served.
    ListReloader reloader(settings.fileName);
    int code = 0;
    QObject::connect(&reloader, &ListReloader::loaded, &master, [&](const ServerListFile &loaded, ListReloader::Cause why) {
        const bool serving = bool(master.servers());
        publish(master, loaded);
        if (serving) {
            takeReload(master, loaded, why, settings.fileName, reloader.retryInMs());
        } else if ((code = startServing(master, loaded, settings)) != 0) {
            QCoreApplication::exit(code);
        }
    });
    QObject::connect(&signalWatcher, &SignalWatcher::received, [&](int signalNumber) {
        if (signalNumber == Reload)
            reloader.reload();
        else
            QCoreApplication::quit();
    });
    QObject::connect(&reloader, &ListReloader::loading, [&] {
        if (settings.verbose)
            say(QStringLiteral("loading %1").arg(settings.fileName));
        if (const auto served = master.servers()) {
            // Its position lists make room for the new list's; until it is
            // taken, filtered pages are found by a look at each server.
            served->spareLists();
            ServiceNotifier::reloading(QStringLiteral("loading again; serving %1").arg(describe(*served)));
        }
    });
    QObject::connect(&reloader, &ListReloader::cannotWatch, [&](const QString &path, const QString &reason) {
        say(QStringLiteral("cannot watch %1 for changes, as %2; %3 to load %4 again")
                .arg(path, reason, QLatin1String(ReloadAdvice), settings.fileName));
    });
    // Figures for Prometheus, served on this thread, apart from the answers.
    MetricsServer metrics(master, log);
    serveMetrics(metrics, settings);
    reloader.start();
    QCoreApplication::exec();

    // Nothing is answered or logged after the summary.
    ServiceNotifier::stopping();
    master.close();
    if (code == 0)
        say(QString::fromStdString(kestrano::summaryText(master.counts())));
    // What the log has not taken within its time is dropped.
    log.finish(LogWriter::LongestFinish);
    qInstallMessageHandler(previousHandler);
    if (reloader.isLoading()) {
        // A load is abandoned, not waited for: the process ends while its thread runs.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

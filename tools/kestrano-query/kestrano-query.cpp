// kestrano-query: asks a master server for its game servers from the command line.

#include "CommandLine.h"
#include "ListPrinter.h"
#include "QueryClient.h"
#include "QueryCommandLine.h"
#include "Request.h"
#include "SignalWatcher.h"
#include "StandardStreams.h"
#include "StatusLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using CommandLine::usageError;

// "1 page", "2 pages".
QString counted(qsizetype count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
}

// In place on a terminal, unless the list goes through a pipe to another
// program that may write to the same terminal: then only the notices, whole
// lines. Elsewhere nothing, unless asked for.
StatusLine::Mode statusMode(bool quiet, bool verbose)
{
    if (quiet)
        return StatusLine::Mode::Silent;
    if (StandardStreams::isTerminal(2))
        return StandardStreams::isPipe(1) ? StatusLine::Mode::Lines : StatusLine::Mode::InPlace;
    return verbose ? StatusLine::Mode::Lines : StatusLine::Mode::Silent;
}

// The selections as fields, and the raw filter text the master reads beside them.
QJsonObject queryObject(const QueryClient::Options &options)
{
    const kestrano::QueryFilters &filters = options.filters;
    const std::uint8_t region = options.paging.region;
    QJsonValue regionName = QJsonValue::Null;
    if (region < std::size(kestrano::RegionNames))
        regionName = QLatin1String(kestrano::RegionNames[region].data());
    else if (region == kestrano::AllRegions)
        regionName = QStringLiteral("All world");
    return {
        {QStringLiteral("master"), QStringLiteral("%1:%2").arg(options.host).arg(options.port)},
        {QStringLiteral("region"), region},
        {QStringLiteral("region_name"), regionName},
        {QStringLiteral("secure"), filters.secure},
        {QStringLiteral("map"), QString::fromLocal8Bit(filters.map)},
        {QStringLiteral("linux"), filters.linuxOnly},
        {QStringLiteral("not_empty"), filters.notEmpty},
        {QStringLiteral("not_full"), filters.notFull},
        {QStringLiteral("empty"), filters.noPlayers},
        {QStringLiteral("whitelisted"), filters.whitelisted},
        {QStringLiteral("filter"), QString::fromLocal8Bit(options.paging.filter)},
        {QStringLiteral("all"), options.paging.all},
    };
}

// "N servers from P pages".
QString foundText(const kestrano::PagedQuery &paging)
{
    return QStringLiteral("%1 from %2").arg(counted(qsizetype(paging.serverCount()), "server", "servers"),
                                            counted(paging.pages(), "page", "pages"));
}

QString partialMessage(const kestrano::PagedQuery &paging, int interruptedBy)
{
    using End = kestrano::PagedQuery::End;
    const QString received = foundText(paging);
    if (interruptedBy)
        return QStringLiteral("interrupted; the list is partial: %1").arg(received);
    switch (paging.end()) {
    case End::PageLimit:
        return QStringLiteral("the list is partial: %1, then --max-pages stopped the run").arg(received);
    case End::ServerLimit:
        return QStringLiteral("the list is partial: %1, then --max-servers stopped the run").arg(received);
    case End::MasterGone:
        return QStringLiteral("the list is partial: %1, then nothing listened on the master's port any more; "
                              "it may be restarting: ask again in a moment").arg(received);
    case End::NoServers:
        return QStringLiteral("the list is partial: the master's replies brought no servers");
    default:
        return QStringLiteral("the list is partial: %1, then the master stopped answering before "
                              "the end of its list; it may be limiting requests: ask again later, "
                              "or with a longer --timeout").arg(received);
    }
}

// "nothing listens on 127.0.0.1:27010; asking again in 0.25 s (retry 1 of 2)".
QString waitingNotice(const QueryClient &client, const QueryClient::Options &options, int retry, int delayMs)
{
    QString why = QStringLiteral("no answer");
    if (client.paging().refused())
        why = QStringLiteral("nothing listens on %1:%2").arg(options.host).arg(options.port);
    else if (client.paging().pages() > 0) // a master that answered before: a limit looks just like this
        why = QStringLiteral("the master stopped answering; it may be limiting requests");
    return QStringLiteral("%1; asking again in %2 s (retry %3 of %4)")
        .arg(why, QString::number(delayMs / 1000.0)).arg(retry).arg(options.paging.retries);
}

// Says on standard error why the run ended short; its exit code.
int report(QueryClient::Outcome outcome, const QueryClient &client, const QueryClient::Options &options,
           const ListPrinter &printer, int interruptedBy)
{
    switch (outcome) {
    case QueryClient::NetworkError:
        std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(client.errorString()));
        break;
    case QueryClient::NoReply:
        std::fprintf(stderr, "kestrano-query: %s %s:%u\n", client.paging().refused() ? "nothing listens on" : "no reply from",
                     qPrintable(options.host), options.port);
        break;
    case QueryClient::OutputError:
        std::fprintf(stderr, "kestrano-query: cannot write the list: %s\n", std::strerror(printer.error()));
        break;
    case QueryClient::Interrupted:
        std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(partialMessage(client.paging(), interruptedBy)));
        return 128 + interruptedBy;
    case QueryClient::Partial:
        std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(partialMessage(client.paging(), 0)));
        break;
    case QueryClient::Complete:
        break;
    }
    return outcome;
}

// A run that ended well: that the master has more, when one page was asked
// for; on a terminal, what it found.
void tellComplete(const kestrano::PagedQuery &paging, bool terminal, qint64 elapsedMs)
{
    if (!paging.complete())
        std::fprintf(stderr, "kestrano-query: %s; the master has more: --all lists them all\n",
                     qPrintable(foundText(paging)));
    else if (terminal)
        std::fprintf(stderr, "kestrano-query: %s in %.1f s\n",
                     qPrintable(paging.serverCount() == 0 ? QStringLiteral("0 servers") : foundText(paging)),
                     elapsedMs / 1000.0);
}

} // namespace

int main(int argc, char *argv[])
{
    StandardStreams::openClosed();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrano-query"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));

    QCommandLineParser parser;
    QueryCommandLine::addOptions(parser);
    CommandLine::parseOrExit(parser, QCoreApplication::arguments());

    const QueryClient::Options options = QueryCommandLine::clientOptions(parser);
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    const bool quiet = parser.isSet(QStringLiteral("quiet"));
    if (verbose && quiet)
        usageError(QStringLiteral("--quiet and --verbose ask for opposite things; give one"));
    ListPrinter printer(QueryCommandLine::format(parser), queryObject(options));
    StatusLine status(statusMode(quiet, verbose));
    QueryClient client(options);
    int interruptedBy = 0;
    QObject::connect(&client, &QueryClient::entriesFound, [&](const auto &entries) {
        status.clear();
        if (!printer.print(entries)) {
            client.stop(QueryClient::OutputError);
            return;
        }
        status.progress(foundText(client.paging()));
    });
    QObject::connect(&client, &QueryClient::waiting, [&](int retry, int delayMs) {
        status.notice(waitingNotice(client, options, retry, delayMs));
    });
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&client, &QueryClient::finished, [&](QueryClient::Outcome outcome) {
        status.clear();
        // The output is closed however the run ended, so that a JSON reader
        // gets a whole document; a network error stays the reason told.
        if (outcome != QueryClient::OutputError && !printer.finish(client.paging().pages(), client.paging().complete())
            && outcome != QueryClient::NetworkError)
            outcome = QueryClient::OutputError;
        if (verbose && client.paging().ignoredCount() > 0)
            std::fprintf(stderr, "kestrano-query: ignored %s that brought nothing new or were no master reply\n",
                         qPrintable(counted(client.paging().ignoredCount(), "datagram", "datagrams")));
        if (outcome == QueryClient::Complete && !quiet)
            tellComplete(client.paging(), StandardStreams::isTerminal(2), clock.elapsed());
        QCoreApplication::exit(report(outcome, client, options, printer, interruptedBy));
    });
    // Ctrl+C and SIGTERM stop the asking; what arrived is still printed.
    SignalWatcher signalWatcher({SIGINT, SIGTERM});
    QObject::connect(&signalWatcher, &SignalWatcher::received, [&](int signalNumber) {
        interruptedBy = signalNumber;
        client.stop(QueryClient::Interrupted);
    });
    QTimer::singleShot(0, &client, &QueryClient::start);
    return QCoreApplication::exec();
}

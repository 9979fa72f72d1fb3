// kestrano-query: asks a master server for its game servers from the command line.

#include "CommandLine.h"
#include "KestranoVersion.h"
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

#include <bitset>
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
        {QStringLiteral("all"), true}, // the whole list is always asked for; kept for earlier readers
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
                              "or with more --retries").arg(received);
    }
}

// "nothing listens on 127.0.0.1:27010; asking again for page 1 in 0.25 s
// (retry 1 of 2)". The retries are counted afresh for each page: the page
// tells one count from the next.
QString waitingNotice(const QueryClient &client, const QueryClient::Options &options, int retry, int delayMs)
{
    QString why = QStringLiteral("no answer");
    if (client.paging().refused())
        why = QStringLiteral("nothing listens on %1:%2").arg(options.host).arg(options.port);
    else if (client.paging().pages() > 0) // a master that answered before: a limit looks just like this
        why = QStringLiteral("the master stopped answering; it may be limiting requests");
    return QStringLiteral("%1; asking again for page %2 in %3 s (retry %4 of %5)")
        .arg(why)
        .arg(client.paging().pages() + 1)
        .arg(QString::number(delayMs / 1000.0))
        .arg(retry)
        .arg(options.paging.retries);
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

// A whole list, on a terminal: what it found.
void tellComplete(const kestrano::PagedQuery &paging, qint64 elapsedMs)
{
    std::fprintf(stderr, "kestrano-query: %s in %.1f s\n",
                 qPrintable(paging.serverCount() == 0 ? QStringLiteral("0 servers") : foundText(paging)),
                 elapsedMs / 1000.0);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::bitset<3> closed = StandardStreams::openClosed();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrano-query"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));

    QCommandLineParser parser;
    QueryCommandLine::describe(parser);
    CommandLine::parseOrExit(parser, QueryCommandLine::options(), QCoreApplication::arguments(),
                             QueryCommandLine::valuesAsOptions());

    const QueryClient::Options options = QueryCommandLine::clientOptions(parser);
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    const bool quiet = parser.isSet(QStringLiteral("quiet"));
    if (verbose && quiet)
        usageError(QStringLiteral("--quiet and --verbose ask for opposite things; give one"));
    if (closed.test(1)) {
        // Asking would be in vain: the list could go nowhere.
        std::fputs("kestrano-query: cannot write the list: standard output is closed\n", stderr);
        return QueryClient::OutputError;
    }
    ListPrinter printer(QueryCommandLine::format(parser), queryObject(options));
    StatusLine status(statusMode(quiet, verbose), StandardStreams::takesEscapes(2));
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
        // -v keeps each retry on a line of its own; else the line in place says why it waits.
        const QString notice = waitingNotice(client, options, retry, delayMs);
        if (verbose)
            status.lastingNotice(notice);
        else
            status.notice(notice);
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
        if (outcome == QueryClient::Complete && !quiet && StandardStreams::isTerminal(2))
            tellComplete(client.paging(), clock.elapsed());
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

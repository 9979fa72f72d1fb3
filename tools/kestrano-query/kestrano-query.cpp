// kestrano-query: asks a master server for its game servers from the command line.

#include "CommandLine.h"
#include "ListPrinter.h"
#include "MasterAddress.h"
#include "QueryClient.h"
#include "Request.h"
#include "SignalWatcher.h"
#include "StandardStreams.h"
#include "StatusLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

using CommandLine::usageError;

const char *const ExitCodes =
    "Exit codes: 0 the list is complete (without --all: at least one reply came),\n"
    "1 a network error, 2 a usage error, 3 no reply at all,\n"
    "4 the run stopped before the end of the list (what arrived is printed),\n"
    "5 the output could not be written, 130 or 143 interrupted by SIGINT or SIGTERM.\n"
    "With the defaults, a master that never answers is given up after 18 s;\n"
    "one where nothing listens on the port (the system says so) after 0.75 s,\n"
    "having been asked three times: a master being restarted is found again.";

const char *const Examples =
    "\nExamples:\n"
    "  kestrano-query --all                       every server the local master knows\n"
    "  kestrano-query master.example.net --region \"Middle East\" --not-full\n"
    "  kestrano-query --all --map harbor --format json > servers.json";

// --timeout: seconds, above 0 and at most an hour.
constexpr double LongestTimeout = 3600;

// "USA East", "USA West", ..., "Africa", "All world".
QString regionNames()
{
    QStringList names;
    for (std::string_view name : kestrano::RegionNames)
        names << QStringLiteral("\"%1\"").arg(QLatin1String(name.data(), qsizetype(name.size())));
    names << QStringLiteral("\"All world\"");
    return names.join(QStringLiteral(", "));
}

bool isRegionName(const QString &text)
{
    return kestrano::regionCode(text.toLocal8Bit().toStdString(), kestrano::LetterCase::Ascii) != kestrano::AllRegions
        || text.compare(QLatin1String("All world"), Qt::CaseInsensitive) == 0;
}

// A name with a blank, unquoted, reaches the tool as two arguments: the
// region's first word and a stray one after it.
void checkQuoting(const QString &region, const QStringList &positional)
{
    if (positional.isEmpty() || !isRegionName(region + u' ' + positional.first()))
        return;
    usageError(QStringLiteral("--region %1 %2: a name with a blank must be quoted to be one argument, "
                              "as in --region \"%1 %2\"").arg(region, positional.first()));
}

std::uint8_t regionOption(const QString &text, const QStringList &positional)
{
    bool isNumber = false;
    const int code = text.toInt(&isNumber);
    if (isNumber) {
        if (code < 0 || code > 255)
            usageError(QStringLiteral("--region takes a region name or a number from 0 to 255"));
        return std::uint8_t(code);
    }
    if (!isRegionName(text)) {
        checkQuoting(text, positional);
        usageError(QStringLiteral("unknown region \"%1\"; give one of %2, or a code from 0 to 255")
                       .arg(text, regionNames()));
    }
    return kestrano::regionCode(text.toLocal8Bit().toStdString(), kestrano::LetterCase::Ascii);
}

// The master: the one argument, or --master, but not both.
QString masterText(const QCommandLineParser &parser)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        usageError(QStringLiteral("unexpected argument \"%1\"; give one master").arg(positional.at(1)));
    if (positional.isEmpty())
        return parser.value(QStringLiteral("master"));
    if (parser.isSet(QStringLiteral("master")))
        usageError(QStringLiteral("\"%1\" and --master %2 both name the master; give one")
                       .arg(positional.first(), parser.value(QStringLiteral("master"))));
    return positional.first();
}

// "1 page", "2 pages".
QString counted(qsizetype count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
}

void parseMaster(const QString &text, QueryClient::Options &options)
{
    const bool ipv6 = text.startsWith(u'[')
        || (text.count(u':') > 1 && QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol);
    if (ipv6)
        usageError(QStringLiteral("IPv6 masters are not supported: give an IPv4 address or a host name"));
    if (text.contains(QRegularExpression(QStringLiteral("\\s"))))
        usageError(QStringLiteral("--master \"%1\" holds a blank; give HOST or HOST:PORT without blanks").arg(text));
    const std::string master = kestrano::withDefaultPort(text.toLocal8Bit().toStdString());
    const std::optional<kestrano::MasterAddress> address = kestrano::splitMasterAddress(master);
    if (!address || address->port == 0)
        usageError(QStringLiteral("--master takes HOST or HOST:PORT with a port from 1 to 65535"));
    options.host = QString::fromLocal8Bit(address->host);
    options.port = address->port;
}

// The map and the size of the request must be what a master can read.
void checkRequest(const QueryClient::Options &options)
{
    if (options.filters.map.find('\\') != std::string::npos)
        usageError(QStringLiteral("--map cannot hold a backslash: a master reads it as the start of another filter"));
    const std::size_t size = kestrano::buildRequest(options.region, kestrano::filterText(options.filters)).size();
    if (size > kestrano::MaxDatagramSize)
        usageError(QStringLiteral("the request would be %1 bytes; a master reads at most %2 (shorten --map)")
                       .arg(size).arg(kestrano::MaxDatagramSize));
}

QueryClient::Options parseOptions(QCommandLineParser &parser)
{
    QueryClient::Options options;
    // The region first: a name split in two leaves a word that is no master.
    options.region = regionOption(parser.value(QStringLiteral("region")), parser.positionalArguments());
    parseMaster(masterText(parser), options);
    options.filters.secure = parser.isSet(QStringLiteral("secure"));
    options.filters.map = parser.value(QStringLiteral("map")).toLocal8Bit().toStdString();
    options.filters.linuxOnly = parser.isSet(QStringLiteral("linux"));
    options.filters.notEmpty = parser.isSet(QStringLiteral("not-empty"));
    options.filters.notFull = parser.isSet(QStringLiteral("not-full"));
    options.filters.noPlayers = parser.isSet(QStringLiteral("empty"));
    options.filters.whitelisted = parser.isSet(QStringLiteral("whitelisted"));
    checkRequest(options);
    options.all = parser.isSet(QStringLiteral("all"));
    bool ok = false;
    const double timeout = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || !std::isfinite(timeout) || timeout <= 0 || timeout > LongestTimeout)
        usageError(QStringLiteral("--timeout takes a number of seconds above 0 and at most %1").arg(LongestTimeout));
    options.timeoutMs = std::max(1, int(timeout * 1000));
    options.retries = parser.value(QStringLiteral("retries")).toInt(&ok);
    if (!ok || options.retries < 0 || options.retries > 100)
        usageError(QStringLiteral("--retries takes a whole number from 0 to 100"));
    options.maxPages = parser.value(QStringLiteral("max-pages")).toInt(&ok);
    if (!ok || options.maxPages < 1)
        usageError(QStringLiteral("--max-pages takes a whole number of at least 1"));
    const qlonglong maxServers = parser.value(QStringLiteral("max-servers")).toLongLong(&ok);
    if (!ok || maxServers < 1)
        usageError(QStringLiteral("--max-servers takes a whole number of at least 1"));
    options.maxServers = std::size_t(maxServers);
    return options;
}

// --format, in any letter case, as the regions.
ListPrinter::Format formatOption(const QString &text)
{
    const QString format = text.toLower();
    if (format == QLatin1String("text"))
        return ListPrinter::Format::Text;
    if (format == QLatin1String("csv"))
        return ListPrinter::Format::Csv;
    if (format == QLatin1String("json"))
        return ListPrinter::Format::Json;
    if (format == QLatin1String("jsonl"))
        return ListPrinter::Format::JsonLines;
    usageError(QStringLiteral("--format takes csv, jsonl, text or json"));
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
    QJsonValue regionName = QJsonValue::Null;
    if (options.region < std::size(kestrano::RegionNames))
        regionName = QLatin1String(kestrano::RegionNames[options.region].data());
    else if (options.region == kestrano::AllRegions)
        regionName = QStringLiteral("All world");
    return {
        {QStringLiteral("master"), QStringLiteral("%1:%2").arg(options.host).arg(options.port)},
        {QStringLiteral("region"), options.region},
        {QStringLiteral("region_name"), regionName},
        {QStringLiteral("secure"), filters.secure},
        {QStringLiteral("map"), QString::fromLocal8Bit(filters.map)},
        {QStringLiteral("linux"), filters.linuxOnly},
        {QStringLiteral("not_empty"), filters.notEmpty},
        {QStringLiteral("not_full"), filters.notFull},
        {QStringLiteral("empty"), filters.noPlayers},
        {QStringLiteral("whitelisted"), filters.whitelisted},
        {QStringLiteral("filter"), QString::fromLocal8Bit(kestrano::filterText(filters))},
        {QStringLiteral("all"), options.all},
    };
}

// "N servers from P pages".
QString foundText(const QueryClient &client)
{
    return QStringLiteral("%1 from %2").arg(counted(qsizetype(client.serverCount()), "server", "servers"),
                                            counted(client.pages(), "page", "pages"));
}

QString partialMessage(const QueryClient &client, int interruptedBy)
{
    const QString received = foundText(client);
    if (interruptedBy)
        return QStringLiteral("interrupted; the list is partial: %1").arg(received);
    switch (client.stopReason()) {
    case QueryClient::StopReason::PageLimit:
        return QStringLiteral("the list is partial: %1, then --max-pages stopped the run").arg(received);
    case QueryClient::StopReason::ServerLimit:
        return QStringLiteral("the list is partial: %1, then --max-servers stopped the run").arg(received);
    case QueryClient::StopReason::NoServers:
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
    if (client.unreachable())
        why = QStringLiteral("nothing listens on %1:%2").arg(options.host).arg(options.port);
    else if (client.pages() > 0) // a master that answered before: a limit looks just like this
        why = QStringLiteral("the master stopped answering; it may be limiting requests");
    return QStringLiteral("%1; asking again in %2 s (retry %3 of %4)")
        .arg(why, QString::number(delayMs / 1000.0)).arg(retry).arg(options.retries);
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
        std::fprintf(stderr, "kestrano-query: %s %s:%u\n", client.unreachable() ? "nothing listens on" : "no reply from",
                     qPrintable(options.host), options.port);
        break;
    case QueryClient::OutputError:
        std::fprintf(stderr, "kestrano-query: cannot write the list: %s\n", std::strerror(printer.error()));
        break;
    case QueryClient::Interrupted:
        std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(partialMessage(client, interruptedBy)));
        return 128 + interruptedBy;
    case QueryClient::Partial:
        std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(partialMessage(client, 0)));
        break;
    case QueryClient::Complete:
        break;
    }
    return outcome;
}

// A run that ended well: that the master has more, when one page was asked
// for; on a terminal, what it found.
void tellComplete(const QueryClient &client, bool terminal, qint64 elapsedMs)
{
    if (!client.complete())
        std::fprintf(stderr, "kestrano-query: %s; the master has more: --all lists them all\n",
                     qPrintable(foundText(client)));
    else if (terminal)
        std::fprintf(stderr, "kestrano-query: %s in %.1f s\n",
                     qPrintable(client.serverCount() == 0 ? QStringLiteral("0 servers") : foundText(client)),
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
    parser.setApplicationDescription(
        QStringLiteral("Asks a master server for game servers and prints one a.b.c.d:port line each.\n"
                       "Regions: %1.\n").arg(regionNames())
        + QLatin1String(ExitCodes) + QLatin1String(Examples));
    CommandLine::addStandardOptions(parser);
    parser.addOptions({
        {QStringLiteral("master"), QStringLiteral("The master server; a host without a port gets 27010 (default: 127.0.0.1:27010)."),
         QStringLiteral("HOST[:PORT]"), QStringLiteral("127.0.0.1:27010")},
        {QStringLiteral("region"), QStringLiteral("A region name (any letter case) or code 0-255 (default: All world)."),
         QStringLiteral("NAME|CODE"), QStringLiteral("All world")},
        {QStringLiteral("secure"), QStringLiteral("Secure servers only.")},
        {QStringLiteral("map"), QStringLiteral("Servers running this map only."), QStringLiteral("NAME")},
        {QStringLiteral("linux"), QStringLiteral("Linux servers only.")},
        {QStringLiteral("not-empty"), QStringLiteral("Servers with players only.")},
        {QStringLiteral("not-full"), QStringLiteral("Servers with a free slot only.")},
        {QStringLiteral("empty"), QStringLiteral("Servers without players only.")},
        {QStringLiteral("whitelisted"), QStringLiteral("Whitelisted servers only.")},
        {QStringLiteral("all"), QStringLiteral("Fetch the whole list, page after page.")},
        {QStringLiteral("timeout"), QStringLiteral("Seconds of silence that end the wait for a reply, above 0 and at most 3600 (default: 3)."),
         QStringLiteral("SECONDS"), QStringLiteral("3")},
        {QStringLiteral("retries"), QStringLiteral("Requests sent again to a silent master, each after a wait twice as long; "
                                                   "sooner where nothing listens on its port (default: 2)."),
         QStringLiteral("N"), QStringLiteral("2")},
        {QStringLiteral("max-pages"), QStringLiteral("Stop after this many pages (without --all: replies) (default: 10000)."),
         QStringLiteral("N"), QStringLiteral("10000")},
        {QStringLiteral("max-servers"), QStringLiteral("Stop after this many servers (default: 10000000)."),
         QStringLiteral("N"), QStringLiteral("10000000")},
        {QStringLiteral("format"), QStringLiteral("text; csv, with an address,port header; jsonl, one JSON object a line; "
                                                  "or json, one JSON document; any letter case (default: text)."),
         QStringLiteral("FORMAT"), QStringLiteral("text")},
        {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Say nothing on standard error but errors.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Say each time a request is asked again, and how many datagrams were ignored.")},
    });
    parser.addPositionalArgument(QStringLiteral("ADDR[:PORT]"), QStringLiteral("The master server, as --master takes it."),
                                 QStringLiteral("[ADDR[:PORT]]"));
    CommandLine::parseOrExit(parser, QCoreApplication::arguments());

    const QueryClient::Options options = parseOptions(parser);
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    const bool quiet = parser.isSet(QStringLiteral("quiet"));
    if (verbose && quiet)
        usageError(QStringLiteral("--quiet and --verbose ask for opposite things; give one"));
    ListPrinter printer(formatOption(parser.value(QStringLiteral("format"))), queryObject(options));
    StatusLine status(statusMode(quiet, verbose));
    QueryClient client(options);
    int interruptedBy = 0;
    QObject::connect(&client, &QueryClient::entriesFound, [&](const auto &entries) {
        status.clear();
        if (!printer.print(entries)) {
            client.stop(QueryClient::OutputError);
            return;
        }
        status.progress(foundText(client));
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
        if (outcome != QueryClient::OutputError && !printer.finish(client.pages(), client.complete())
            && outcome != QueryClient::NetworkError)
            outcome = QueryClient::OutputError;
        if (verbose && client.ignoredCount() > 0)
            std::fprintf(stderr, "kestrano-query: ignored %s that brought nothing new or were no master reply\n",
                         qPrintable(counted(client.ignoredCount(), "datagram", "datagrams")));
        if (outcome == QueryClient::Complete && !quiet)
            tellComplete(client, StandardStreams::isTerminal(2), clock.elapsed());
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

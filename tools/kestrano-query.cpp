// kestrano-query: asks a master server for its game servers from the command line.

#include "MasterAddress.h"
#include "QueryClient.h"
#include "Request.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace {

// Shown at the end of the --help text. Codes 0, 1, 3 and 4 are the values of QueryClient::Outcome,
// which main hands to exit() unchanged, and 2 comes from usageError, so text and values must
// change together.
const char *const ExitCodes =
    "Exit codes: 0 the list is complete (without --all: at least one reply came),\n"
    "1 a network error, 2 a usage error, 3 no reply at all,\n"
    "4 --all ended before the end of the list (what arrived is printed).";

// Ends the process on the spot, so callers need no return path after it. It runs before the client
// exists, while there is no query to shut down.
[[noreturn]] void usageError(const QString &message)
{
    std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(message));
    std::exit(2);
}

// Tries the text as a number first, then as a name: "3" gives code 3 without a lookup, "256" is a
// usage error, and "3x" is no number and is looked up as a name.
std::uint8_t regionOption(const QString &text)
{
    bool isNumber = false;
    const int code = text.toInt(&isNumber);
    if (isNumber) {
        if (code < 0 || code > 255)
            usageError(QStringLiteral("--region takes a region name or a number from 0 to 255"));
        // The range check above has to come first, since the cast would wrap 256 round to 0,
        // another region.
        return std::uint8_t(code);
    }
    const std::uint8_t region = kestrano::regionCode(text.toLocal8Bit().toStdString());
    // AllRegions counts as an answer only when the user typed "All world", in any letter case.
    // Without this test a misspelt name that comes back as AllRegions would query the whole world
    // instead of being refused.
    if (region == kestrano::AllRegions && text.compare(QLatin1String("All world"), Qt::CaseInsensitive) != 0)
        usageError(QStringLiteral("unknown region \"%1\"").arg(text));
    return region;
}

// Turns the option texts into a query's settings. A value that fails its check ends the process
// through usageError, so there is no error result for main to test.
QueryClient::Options parseOptions(QCommandLineParser &parser)
{
    QueryClient::Options options;
    // The default port is filled in before the split, so that a bare host name goes through the
    // same parsing as HOST:PORT.
    const std::string master = kestrano::withDefaultPort(parser.value(QStringLiteral("master")).toLocal8Bit().toStdString());
    const std::optional<kestrano::MasterAddress> address = kestrano::splitMasterAddress(master);
    if (!address)
        usageError(QStringLiteral("--master takes HOST or HOST:PORT with a port from 0 to 65535"));
    options.host = QString::fromLocal8Bit(address->host);
    options.port = address->port;
    options.region = regionOption(parser.value(QStringLiteral("region")));
    options.filters.secure = parser.isSet(QStringLiteral("secure"));
    options.filters.map = parser.value(QStringLiteral("map")).toLocal8Bit().toStdString();
    options.filters.linuxOnly = parser.isSet(QStringLiteral("linux"));
    options.filters.notEmpty = parser.isSet(QStringLiteral("not-empty"));
    options.filters.notFull = parser.isSet(QStringLiteral("not-full"));
    options.filters.noPlayers = parser.isSet(QStringLiteral("empty"));
    options.filters.whitelisted = parser.isSet(QStringLiteral("whitelisted"));
    options.all = parser.isSet(QStringLiteral("all"));
    bool ok = false;
    const double timeout = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || timeout <= 0 || timeout > 3600)
        usageError(QStringLiteral("--timeout takes a number of seconds above 0"));
    // The cast drops fractions of a millisecond: 2.5 seconds become 2500, but 0.0005 would become
    // 0, which the lower bound raises to 1.
    options.timeoutMs = std::max(1, int(timeout * 1000));
    options.retries = parser.value(QStringLiteral("retries")).toInt(&ok);
    // toInt gives 0 for text that is no number, and 0 is a valid count here, so only ok tells
    // "--retries 0" from "--retries abc".
    if (!ok || options.retries < 0 || options.retries > 100)
        usageError(QStringLiteral("--retries takes a whole number from 0 to 100"));
    options.maxPages = parser.value(QStringLiteral("max-pages")).toInt(&ok);
    if (!ok || options.maxPages < 1)
        usageError(QStringLiteral("--max-pages takes a whole number of at least 1"));
    // Checked here with the other options but not stored in them; main reads it again. The
    // comparison is exact, so "JSON" is refused.
    const QString format = parser.value(QStringLiteral("format"));
    if (format != QLatin1String("text") && format != QLatin1String("json"))
        usageError(QStringLiteral("--format takes text or json"));
    return options;
}

// Gathers the batch into one string for a single write, then flushes, so that a pipe's reader gets
// each batch when it arrives and not when the buffer fills.
void printLines(const std::vector<kestrano::ServerEntry> &entries)
{
    std::string lines;
    for (const kestrano::ServerEntry &entry : entries) {
        kestrano::appendEntryText(lines, entry);
        lines += '\n';
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

// Prints the whole result as one document, which is why it runs once, at the end of the query: the
// page count and the complete flag are not settled earlier.
void printJson(const QueryClient::Options &options, const QueryClient &client)
{
    QJsonArray entries;
    for (const kestrano::ServerEntry &entry : client.entries())
        entries.append(QString::fromStdString(kestrano::entryText(entry)));
    // Records the query as it was understood, not as it was typed: the master with its port filled
    // in, the region as its number.
    const QJsonObject query{
        {QStringLiteral("master"), QStringLiteral("%1:%2").arg(options.host).arg(options.port)},
        {QStringLiteral("region"), options.region},
        {QStringLiteral("filter"), QString::fromLocal8Bit(kestrano::filterText(options.filters))},
        {QStringLiteral("all"), options.all},
    };
    // QJsonObject keeps its keys sorted, so the output starts with "complete" and ends with
    // "query", whatever the order here.
    const QJsonObject document{
        {QStringLiteral("query"), query},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("pages"), client.pages()},
        {QStringLiteral("complete"), client.complete()},
    };
    std::fputs(QJsonDocument(document).toJson().constData(), stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrano-query"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRANO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Asks a master server for game servers and prints one a.b.c.d:port line each.\n")
        + QLatin1String(ExitCodes));
    parser.addHelpOption();
    parser.addVersionOption();
    // An option with a value name takes a value; the others are plain switches. Defaults are texts
    // like typed values and pass through the same checks in parseOptions.
    parser.addOptions({
        {QStringLiteral("master"), QStringLiteral("The master server; the port defaults to 27010."),
         QStringLiteral("HOST[:PORT]"), QStringLiteral("127.0.0.1:27010")},
        {QStringLiteral("region"), QStringLiteral("A region name (\"Europe\", any letter case) or code 0-255."),
         QStringLiteral("NAME|CODE"), QStringLiteral("All world")},
        {QStringLiteral("secure"), QStringLiteral("VAC2-proof servers only.")},
        {QStringLiteral("map"), QStringLiteral("Servers running this map only."), QStringLiteral("NAME")},
        {QStringLiteral("linux"), QStringLiteral("Linux servers only.")},
        {QStringLiteral("not-empty"), QStringLiteral("Servers with players only.")},
        {QStringLiteral("not-full"), QStringLiteral("Servers with a free slot only.")},
        {QStringLiteral("empty"), QStringLiteral("Servers without players only.")},
        {QStringLiteral("whitelisted"), QStringLiteral("Whitelisted servers only.")},
        {QStringLiteral("all"), QStringLiteral("Fetch the whole list, page after page.")},
        {QStringLiteral("timeout"), QStringLiteral("Seconds of silence that end the wait for replies."),
         QStringLiteral("SECONDS"), QStringLiteral("3")},
        {QStringLiteral("retries"), QStringLiteral("Requests sent again when the master is silent."),
         QStringLiteral("N"), QStringLiteral("2")},
        {QStringLiteral("max-pages"), QStringLiteral("With --all, stop after this many pages."),
         QStringLiteral("N"), QStringLiteral("10000")},
        {QStringLiteral("format"), QStringLiteral("text, or json for one JSON document."),
         QStringLiteral("FORMAT"), QStringLiteral("text")},
    });
    // parse() is used rather than process(), which would exit with 1 on a bad option, the code for
    // a network error here. In return, help and version have to be handled by hand below.
    if (!parser.parse(QCoreApplication::arguments()))
        usageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    const QueryClient::Options options = parseOptions(parser);
    const bool json = parser.value(QStringLiteral("format")) == QLatin1String("json");
    // Progress goes to standard error, and only when that is a terminal, so a log file gets no
    // control sequences and the list on standard output stays free of them.
    const bool progress = ::isatty(STDERR_FILENO);
    QueryClient client(options);
    int shown = 0;
    // Runs for each batch of new entries. The progress text has no newline: the next one returns
    // to the first column, erases the line and draws over it.
    QObject::connect(&client, &QueryClient::entriesFound, [&](const auto &entries) {
        shown += int(entries.size());
        if (!json)
            printLines(entries);
        if (progress)
            std::fprintf(stderr, "\r\033[Kkestrano-query: %d pages, %d servers", client.pages(), shown);
    });
    QObject::connect(&client, &QueryClient::waiting, [&](int retry, int delayMs) {
        if (progress)
            std::fprintf(stderr, "\r\033[Kkestrano-query: no answer; asking again in %.1f s (retry %d)",
                         delayMs / 1000.0, retry);
    });
    // Wipes the progress line first, so that the messages below start on an empty line. With json
    // the document is printed for a failed query too, so a reader still gets one, with "complete"
    // to judge it by.
    QObject::connect(&client, &QueryClient::finished, [&](QueryClient::Outcome outcome) {
        if (progress)
            std::fputs("\r\033[K", stderr);
        if (json)
            printJson(options, client);
        if (outcome == QueryClient::NetworkError)
            std::fprintf(stderr, "kestrano-query: %s\n", qPrintable(client.errorString()));
        else if (outcome == QueryClient::NoReply)
            std::fprintf(stderr, "kestrano-query: no reply from %s:%u\n", qPrintable(options.host), options.port);
        else if (outcome == QueryClient::Partial)
            std::fprintf(stderr, "kestrano-query: the list is partial: %d servers from %d pages, "
                                 "then the master stopped before the end of its list\n",
                         int(client.entries().size()), client.pages());
        // Makes exec() below return the outcome's number, for example 3 for NoReply, as the exit
        // code.
        QCoreApplication::exit(outcome);
    });
    // start() can finish at once, for example when the host is not found, and exit() has no effect
    // before the event loop runs. Called directly, it would leave exec() waiting forever; the zero
    // timer starts it from inside the loop.
    QTimer::singleShot(0, &client, &QueryClient::start);
    return QCoreApplication::exec();
}

/*
 * Turns a parsed command line into the settings of one query and supplies the help that describes
 * it. The values pass through clientOptions(), which settles the region first, then the master,
 * then the filters, and last the limits of the run. Each helper either hands back a checked value
 * or calls usageError(), which does not return, so code after such a call may rely on the check.
 * The option table, the checks and the help text repeat some of the same names and defaults and
 * have to be changed together.
 */
#include "QueryCommandLine.h"

#include "CommandLine.h"
#include "MasterAddress.h"
#include "HostText.h"
#include "Request.h"
#include "SignalWatcher.h"

#include <QRegularExpression>

#include <cmath>
#include <csignal>
#include <limits>

namespace {

using CommandLine::usageError;

#ifdef SIGPIPE
// Starts with a comma and a line break because describe() puts it straight after the second
// signal's name in ExitCodes, to continue that sentence. 141 is 128 plus SIGPIPE's number, 13.
const char *const BrokenPipe = ",\n141 the output's reader went away (SIGPIPE, as for any program in a pipeline)";
#else
const char *const BrokenPipe = "";
#endif

// describe() fills in %1 and %2 with the signals' names and %3 with BrokenPipe. The 18 s follow
// from the defaults in options(): three requests with 3 s of silence after each, and pauses of 3 s
// and 6 s before the two retries, 9 + 9. The 0.75 s are the shorter pauses, 0.25 + 0.5. A new
// default for --timeout or --retries makes these figures wrong.
const char *const ExitCodes =
    "Exit codes: 0 the list is complete, 1 a network error, 2 a usage error,\n"
    "3 no reply at all, 4 the run stopped before the end of the list (a limit,\n"
    "or a master that stopped answering; what arrived is printed), 5 the output\n"
    "could not be written or standard output is closed, 130 or 143 interrupted\n"
    "by %1 or %2%3.\n"
    "With the defaults, a master that never answers is given up after 18 s;\n"
    "one where nothing listens on the port (the system says so) after 0.75 s,\n"
    "having been asked three times: a master being restarted is found again.";

// Appended after the placeholders of the other texts have been filled, so a percent sign in here
// would be printed as it stands.
const char *const Examples =
    "\nExamples:\n"
    "  kestrano-query                             every server the local master knows\n"
    "  kestrano-query master.example.net --region \"Middle East\" --not-full\n"
    "  kestrano-query --map harbor --format json > servers.json\n"
    "  kestrano-query --max-pages 1               the first page only (exit code 4 if there is more)\n"
    "  KESTRANO_MASTER=master.example.net kestrano-query   a master of one's own by default";

// The environment variable that names a master when neither --master nor
// the argument does.
const char *const EnvironmentMaster = "KESTRANO_MASTER";

// --timeout: seconds, above 0 and at most an hour.
constexpr double LongestTimeout = 3600;

// "USA East", "USA West", ..., "Africa", "All world".
QString regionNames()
{
    // The names come in the order of kestrano::RegionNames, each in quotes, since several hold a
    // blank and have to be quoted on a command line too. The size is passed along because a
    // string_view need not end in a null character.
    QStringList names;
    for (std::string_view name : kestrano::RegionNames)
        names << QStringLiteral("\"%1\"").arg(QLatin1String(name.data(), qsizetype(name.size())));
    // Added by hand, in the spelling that isRegionName() accepts and that is the default of
    // --region.
    names << QStringLiteral("\"All world\"");
    return names.join(QStringLiteral(", "));
}

// AllRegions alone cannot tell "All world" from a name that is unknown, so that one name is
// compared here as text. "Atlantis" gives AllRegions, fails the comparison and is no region.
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

// Reads a number first and a name second, and returns the region's code. The positional arguments
// serve the error message alone.
std::uint8_t regionOption(const QString &text, const QStringList &positional)
{
    bool isNumber = false;
    const int code = text.toInt(&isNumber);
    if (isNumber) {
        // The range has to be checked before the cast: 256 would become 0 in eight bits and pass
        // for another region's code.
        if (code < 0 || code > 255)
            usageError(QStringLiteral("--region takes a region name or a number from 0 to 255"));
        return std::uint8_t(code);
    }
    if (!isRegionName(text)) {
        // Goes first because its message is the more exact one; if it returns, the general one
        // below applies.
        checkQuoting(text, positional);
        usageError(QStringLiteral("unknown region \"%1\"; give one of %2, or a code from 0 to 255")
                       .arg(text, regionNames()));
    }
    // Needs no case for "All world": when isRegionName() accepted the text by its second test
    // alone, regionCode() has given AllRegions, which is the code wanted.
    return kestrano::regionCode(text.toLocal8Bit().toStdString(), kestrano::LetterCase::Ascii);
}

// The master as given, and where it was given, as an error names it.
struct MasterText
{
    QString text;
    QString source;
};

// The master: the one argument, or --master, but not both; else the
// environment's, as PGHOST is for psql; else the local one.
MasterText masterText(const QCommandLineParser &parser)
{
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1)
        usageError(QStringLiteral("unexpected argument \"%1\"; give one master").arg(positional.at(1)));
    // Holds the default when --master is absent, so the tests below ask isSet() and not whether
    // this is empty.
    const QString option = parser.value(QStringLiteral("master"));
    if (!positional.isEmpty() && parser.isSet(QStringLiteral("master")))
        usageError(QStringLiteral("\"%1\" and --master %2 both name the master; give one").arg(positional.first(), option));
    if (!positional.isEmpty())
        return {positional.first(), QStringLiteral("the master")};
    if (parser.isSet(QStringLiteral("master")))
        return {option, QStringLiteral("--master")};
    const QString environment = qEnvironmentVariable(EnvironmentMaster);
    // A variable set to nothing counts as unset, and the default of --master applies.
    if (!environment.isEmpty())
        return {environment, QLatin1String(EnvironmentMaster)};
    return {option, QStringLiteral("--master")};
}

// Fills in the host and the port, after all the checks have passed. The checks run from the most
// particular mistake to the most general, so that each text gets the message that explains it
// best. The host stays text here and is not looked up.
void parseMaster(const MasterText &given, QueryClient::Options &options)
{
    const QString &text = given.text;
    // A bracket is enough to tell, as in [::1]:27010. Without one, a text needs two colons or more
    // and has to parse as an IPv6 address, so localhost:70000 goes on to the port check instead.
    const bool ipv6 = text.startsWith(u'[')
        || (text.count(u':') > 1 && QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol);
    if (ipv6)
        usageError(QStringLiteral("%1 \"%2\": IPv6 masters are not supported; give an IPv4 address or a host name")
                       .arg(given.source, text));
    if (text.contains(QRegularExpression(QStringLiteral("\\s"))))
        usageError(QStringLiteral("%1 \"%2\" holds a blank; give HOST or HOST:PORT without blanks").arg(given.source, text));
    const std::string master = kestrano::withDefaultPort(text.toLocal8Bit().toStdString());
    const std::optional<kestrano::MasterAddress> address = kestrano::splitMasterAddress(master);
    if (!address || address->port == 0)
        usageError(QStringLiteral("%1 \"%2\": give HOST or HOST:PORT with a port from 1 to 65535").arg(given.source, text));
    // A port given alone would send requests off this machine.
    const QString host = QString::fromLocal8Bit(address->host);
    // Refuses numeric spellings that are not a.b.c.d, such as 10.40201 or 0x9d29, since a system
    // resolver may read them as whole addresses.
    if (kestrano::readHostText(address->host).kind == kestrano::HostText::Kind::Refused) {
        bool isNumber = false;
        const int port = text.toInt(&isNumber);
        // The text equals the host when no port was given with it. So 40201 is taken for a port
        // and gets the suggestion, while 2130706433:27010 and 70000 fall through to the message
        // below.
        if (text == host && isNumber && port >= 1 && port <= 65535)
            usageError(QStringLiteral("%1 \"%2\" is a port, not a master; did you mean 127.0.0.1:%2?")
                           .arg(given.source, text));
        usageError(QStringLiteral("%1 \"%2\": give the address as a.b.c.d, or a host name%3")
                       .arg(given.source, text, CommandLine::leadingZeroHint(host, QString::number(address->port))));
    }
    options.host = QString::fromLocal8Bit(address->host);
    options.port = address->port;
}

// The map and the size of the request must be what a master can read.
void checkRequest(const QueryClient::Options &options)
{
    // Backslashes separate the names and values of a filter, as in \map\Harbor\full\1; old\mill
    // would end the map's name after "old".
    if (options.filters.map.find('\\') != std::string::npos)
        usageError(QStringLiteral("--map cannot hold a backslash: a master reads it as the start of another filter"));
    // Builds a request to measure it, rather than estimate its size. A map name of 16366 letters
    // gives 16384 bytes and passes; one letter more is refused.
    const std::size_t size = kestrano::buildRequest(options.paging.region, options.paging.filter).size();
    if (size > kestrano::MaxDatagramSize)
        usageError(QStringLiteral("the request would be %1 bytes; a master reads at most %2 (shorten --map)")
                       .arg(size).arg(kestrano::MaxDatagramSize));
}

} // namespace

namespace QueryCommandLine {

// Returns when everything is valid and otherwise ends in a usage error, so no half-filled options
// reach the caller. Values left off the command line are the defaults of options() and pass
// through the same checks.
QueryClient::Options clientOptions(const QCommandLineParser &parser)
{
    QueryClient::Options options;
    // The region first: a name split in two leaves a word that is no master.
    options.paging.region = regionOption(parser.value(QStringLiteral("region")), parser.positionalArguments());
    parseMaster(masterText(parser), options);
    options.filters.secure = parser.isSet(QStringLiteral("secure"));
    options.filters.map = parser.value(QStringLiteral("map")).toLocal8Bit().toStdString();
    options.filters.linuxOnly = parser.isSet(QStringLiteral("linux"));
    options.filters.notEmpty = parser.isSet(QStringLiteral("not-empty"));
    options.filters.notFull = parser.isSet(QStringLiteral("not-full"));
    options.filters.noPlayers = parser.isSet(QStringLiteral("empty"));
    options.filters.whitelisted = parser.isSet(QStringLiteral("whitelisted"));
    // Has to follow the last of the filters, whose text form it composes for the request, and come
    // before checkRequest(), which measures that text.
    options.paging.filter = kestrano::filterText(options.filters);
    checkRequest(options);
    bool ok = false;
    const double timeout = parser.value(QStringLiteral("timeout")).toDouble(&ok);
    if (!ok || !std::isfinite(timeout) || timeout <= 0 || timeout > LongestTimeout)
        usageError(QStringLiteral("--timeout takes a number of seconds above 0 and at most %1").arg(LongestTimeout));
    // The cast drops fractions of a millisecond: 0.2 s gives 200, and 0.0004 s would give 0 but
    // for the lower bound of 1. The upper limit gives 3600000, which fits an int.
    options.paging.timeoutMs = std::max(1, int(timeout * 1000));
    options.paging.retries = parser.value(QStringLiteral("retries")).toInt(&ok);
    if (!ok || options.paging.retries < 0 || options.paging.retries > 100)
        usageError(QStringLiteral("--retries takes a whole number from 0 to 100"));
    options.paging.maxPages = parser.value(QStringLiteral("max-pages")).toInt(&ok);
    if (!ok || options.paging.maxPages < 1)
        usageError(QStringLiteral("--max-pages takes a whole number from 1 to %1").arg(std::numeric_limits<int>::max()));
    // Checked as a signed number before the cast below, since a negative one would turn into a
    // huge size_t, in effect no limit.
    const qlonglong maxServers = parser.value(QStringLiteral("max-servers")).toLongLong(&ok);
    if (!ok || maxServers < 1)
        usageError(QStringLiteral("--max-servers takes a whole number from 1 to %1")
                       .arg(std::numeric_limits<qlonglong>::max()));
    options.paging.maxServers = std::size_t(maxServers);
    return options;
}

// The keys are option names without their dashes: --json is looked up as "json" and answered with
// "--format json". The list has to match the names that format() accepts.
QHash<QString, QString> valuesAsOptions()
{
    QHash<QString, QString> meant;
    for (const char *format : {"text", "csv", "json", "jsonl"})
        meant.insert(QLatin1String(format), QStringLiteral("--format %1").arg(QLatin1String(format)));
    return meant;
}

ListPrinter::Format format(const QCommandLineParser &parser)
{
    const QString format = parser.value(QStringLiteral("format")).toLower();
    if (format == QLatin1String("text"))
        return ListPrinter::Format::Text;
    if (format == QLatin1String("csv"))
        return ListPrinter::Format::Csv;
    if (format == QLatin1String("json"))
        return ListPrinter::Format::Json;
    if (format == QLatin1String("jsonl"))
        return ListPrinter::Format::JsonLines;
    // No return is needed after this, as usageError() ends the program.
    usageError(QStringLiteral("--format takes csv, jsonl, text or json"));
}

// Each text has its placeholders filled before the texts are joined, so the %1 of the region list
// and the %1 of the exit codes do not meet.
void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Asks a master server for game servers and prints one a.b.c.d:port line each.\n"
                       "Regions: %1.\n").arg(regionNames())
        + QString::fromLatin1(ExitCodes).arg(SignalWatcher::interruptName(), SignalWatcher::terminationName(),
                                             QLatin1String(BrokenPipe))
        + QLatin1String(Examples));
    parser.addPositionalArgument(QStringLiteral("ADDR[:PORT]"), QStringLiteral("The master server, as --master takes it."),
                                 QStringLiteral("[ADDR[:PORT]]"));
}

// An entry with a value name takes a value; one without is a flag. A default stands twice, in the
// description for the reader and as the last string for the parser, and both have to agree.
// clientOptions() does not read --all, since the whole list is what a run asks for anyway.
QList<QCommandLineOption> options()
{
    return {
        {QStringLiteral("master"), QStringLiteral("The master server; a host without a port gets 27010 "
                                                  "(default: $KESTRANO_MASTER, or else 127.0.0.1:27010)."),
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
        {QStringLiteral("all"), QStringLiteral("The whole list, page after page, as without it; "
                                               "one page is --max-pages 1.")},
        {QStringLiteral("timeout"), QStringLiteral("Seconds of silence that end the wait for a reply, above 0 and at most 3600 (default: 3)."),
         QStringLiteral("SECONDS"), QStringLiteral("3")},
        {QStringLiteral("retries"), QStringLiteral("Times a page is asked for again from a silent master, each after a wait "
                                                   "twice as long; sooner where nothing listens on its port (default: 2)."),
         QStringLiteral("N"), QStringLiteral("2")},
        {QStringLiteral("max-pages"), QStringLiteral("Stop after this many pages (default: 10000)."),
         QStringLiteral("N"), QStringLiteral("10000")},
        {QStringLiteral("max-servers"), QStringLiteral("Stop after this many servers (default: 10000000)."),
         QStringLiteral("N"), QStringLiteral("10000000")},
        {QStringLiteral("format"), QStringLiteral("text; csv, with an address,port header; jsonl, one JSON object a line; "
                                                  "or json, one JSON document; any letter case (default: text)."),
         QStringLiteral("FORMAT"), QStringLiteral("text")},
        {{QStringLiteral("q"), QStringLiteral("quiet")}, QStringLiteral("Say nothing on standard error but errors.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Say each time a page is asked for again, and how many datagrams were ignored.")},
    };
}

} // namespace QueryCommandLine

#include "CommandLine.h"

#include "HostText.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How many letters must be put in, taken out or changed to turn a into b.
qsizetype editDistance(const QString &a, const QString &b)
{
    QList<qsizetype> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype replaced = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, replaced});
        }
    }
    return row[b.size()];
}

// What every program answers alike, before its own options.
QList<QCommandLineOption> standardOptions()
{
    // Taken too, as Qt's programs take them, but not listed: --help-all
    // shows the same as --help, --list-options is for tests.
    QCommandLineOption helpAll(QStringLiteral("help-all"), QStringLiteral("Displays this help."));
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption listOptions(QStringLiteral("list-options"), QStringLiteral("Lists the options' names."));
    listOptions.setFlags(QCommandLineOption::HiddenFromHelp);
    return {
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help.")},
        helpAll,
        listOptions,
        // -V, so that -v is free to mean verbose, as in most tools.
        {{QStringLiteral("V"), QStringLiteral("version")}, QStringLiteral("Displays version information.")},
    };
}

// The names of the options the help lists, "-h" and "--help" alike; the
// hidden ones are better left unsuggested.
QStringList listedNames(const QList<QCommandLineOption> &options)
{
    QStringList names;
    for (const QCommandLineOption &option : options) {
        if (option.flags().testFlag(QCommandLineOption::HiddenFromHelp))
            continue;
        for (const QString &name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    return names;
}

// " Did you mean --region?" for an option name that listed ones are near:
// those it begins, or else the nearest within an edit for every three
// letters, in any letter case. Empty when none is.
QString suggestion(const QStringList &names, const QString &unknown)
{
    const QString typed = (unknown.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + unknown;
    QStringList beginning;
    QString nearest;
    qsizetype nearestDistance = unknown.size() / 3 + 1;
    for (const QString &name : names) {
        if (typed.size() > 2 && name.startsWith(typed))
            beginning << name;
        const qsizetype distance = editDistance(typed.toLower(), name.toLower());
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = name;
        }
    }
    if (!beginning.isEmpty())
        nearest = beginning.join(QStringLiteral(" or "));
    return nearest.isEmpty() ? QString() : QStringLiteral(" Did you mean %1?").arg(nearest);
}

} // namespace

namespace CommandLine {

void parseOrExit(QCommandLineParser &parser, const QList<QCommandLineOption> &options, const QStringList &arguments,
                 const QHash<QString, QString> &valuesAsOptions)
{
    const QList<QCommandLineOption> all = standardOptions() + options;
    parser.addOptions(all);
    const QString name = QCoreApplication::applicationName();
    if (!parser.parse(arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        QString hint;
        if (!unknown.isEmpty() && valuesAsOptions.contains(unknown.first().toLower()))
            hint = QStringLiteral(" Did you mean %1?").arg(valuesAsOptions.value(unknown.first().toLower()));
        else if (!unknown.isEmpty())
            hint = suggestion(listedNames(all), unknown.first());
        usageError(QStringLiteral("%1%2 See %3 --help.").arg(parser.errorText(), hint, name));
    }
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program as it is known, not by the path it was run from.
        const QString help = parser.helpText().replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                                                       QStringLiteral("Usage: ") + name);
        std::fputs(qPrintable(help.endsWith(u'\n') ? help : help + u'\n'), stdout);
        std::exit(outputWritten(QStringLiteral("the help")) ? 0 : 1);
    }
    if (parser.isSet(QStringLiteral("list-options"))) {
        std::fputs(qPrintable(listedNames(all).join(u'\n') + u'\n'), stdout);
        std::exit(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(name), qPrintable(QCoreApplication::applicationVersion()));
        std::exit(outputWritten(QStringLiteral("the version")) ? 0 : 1);
    }
}

void usageError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(2);
}

bool outputWritten(const QString &what)
{
    // What the buffer held is written here; what did not fit it failed, if it did, before.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0)
        return true;
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s: cannot write %s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(what), std::strerror(error));
    return false;
}

QString leadingZeroHint(const QString &host, const QString &port)
{
    const kestrano::HostText read = kestrano::readHostText(host.toStdString());
    if (read.meant.empty())
        return {};
    return QStringLiteral("; a leading zero is octal to some programs: did you mean %1%2?")
        .arg(QString::fromStdString(read.meant), port.isEmpty() ? QString() : u':' + port);
}

} // namespace CommandLine

#include "CommandLine.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

namespace CommandLine {

void addStandardOptions(QCommandLineParser &parser)
{
    parser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Displays this help.")});
    // Taken too, as Qt's programs take it, but not listed: it shows the same.
    QCommandLineOption helpAll(QStringLiteral("help-all"), QStringLiteral("Displays this help."));
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(helpAll);
    // -V, so that -v is free to mean verbose, as in most tools.
    parser.addOption({{QStringLiteral("V"), QStringLiteral("version")},
                      QStringLiteral("Displays version information.")});
}

void parseOrExit(QCommandLineParser &parser, const QStringList &arguments)
{
    const QString name = QCoreApplication::applicationName();
    if (!parser.parse(arguments))
        usageError(QStringLiteral("%1 See %2 --help.").arg(parser.errorText(), name));
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        // The usage line names the program as it is known, not by the path it was run from.
        const QString help = parser.helpText().replace(QRegularExpression(QStringLiteral("^Usage: \\S+")),
                                                       QStringLiteral("Usage: ") + name);
        std::fputs(qPrintable(help.endsWith(u'\n') ? help : help + u'\n'), stdout);
        std::exit(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(name), qPrintable(QCoreApplication::applicationVersion()));
        std::exit(0);
    }
}

void usageError(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(2);
}

} // namespace CommandLine

#pragma once

#include <QCommandLineParser>
#include <QHash>
#include <QString>

// What every Kestrano program answers alike on its command line: -h/--help
// (and --help-all, unlisted, which shows the same), -V/--version, and a usage error,
// exit code 2, for what it does not know. The program's name is the
// application name, which must be set before.
namespace CommandLine {

// Adds the help and version options to parser.
void addStandardOptions(QCommandLineParser &parser);

// Parses arguments. Prints the help or the version and exits 0 when asked;
// on an unknown option or a missing value prints one line that points to
// --help, and names the option meant where one is near, and exits 2.
// valuesAsOptions maps a value given as an option to what was meant, as
// "json" to "--format json"; any letter case. Needs no display and no
// application object.
void parseOrExit(QCommandLineParser &parser, const QStringList &arguments,
                 const QHash<QString, QString> &valuesAsOptions = {});

// Prints "NAME: message" on standard error and exits 2.
[[noreturn]] void usageError(const QString &message);

} // namespace CommandLine

#pragma once

#include <QCommandLineParser>
#include <QString>

// What every Kestrano program answers alike on its command line: -h/--help
// (and --help-all, unlisted, which shows the same), -V/--version, and a usage error,
// exit code 2, for what it does not know. The program's name is the
// application name, which must be set before.
namespace CommandLine {

// Adds the help and version options to parser.
void addStandardOptions(QCommandLineParser &parser);

// Parses arguments. Prints the help or the version and exits 0 when asked,
// 1 when it could not be written;
// on an unknown option or a missing value prints one line that points to
// --help, and names the option meant where one is near, and exits 2. Needs no display and no application object.
void parseOrExit(QCommandLineParser &parser, const QStringList &arguments);

// Whether what was printed on standard output is written, flushed out;
// when it is not (a full disk, a pipe whose reader has gone), says so on
// standard error as "NAME: cannot write what: why".
bool outputWritten(const QString &what);

// Prints "NAME: message" on standard error and exits 2.
[[noreturn]] void usageError(const QString &message);

} // namespace CommandLine

#pragma once

#include <QCommandLineParser>
#include <QHash>
#include <QString>

// What every Kestrano program answers alike on its command line: -h/--help
// (and --help-all, unlisted, which shows the same), -V/--version,
// --list-options (unlisted: the names of the options the help lists, one a
// line, as the completions' tests read them), and a usage error, exit code
// 2, for what it does not know. The program's name is the application
// name, which must be set before.
namespace CommandLine {

// Adds those options, then the program's own, to parser, and parses
// arguments: the one list of its options, which the help, "did you mean"
// and --list-options read. Prints the help, the version or the names and
// exits 0 when asked, 1 when they could not be written; on an unknown
// option or a missing value prints one line that points to --help, and
// names the option meant where one is near, and exits 2. valuesAsOptions
// maps a value given as an option to what was meant, as "json" to
// "--format json"; any letter case. Needs no display and no application
// object.
void parseOrExit(QCommandLineParser &parser, const QList<QCommandLineOption> &options, const QStringList &arguments,
                 const QHash<QString, QString> &valuesAsOptions = {});

// Whether what was printed on standard output is written, flushed out;
// when it is not (a full disk, a pipe whose reader has gone), says so on
// standard error as "NAME: cannot write what: why".
bool outputWritten(const QString &what);

// Prints "NAME: message" on standard error and exits 2.
[[noreturn]] void usageError(const QString &message);

// For a host text that kestrano::readHostText() refuses as a dotted quad
// with leading zeros, the clause that says what was meant, such as "; a
// leading zero is octal to some programs: did you mean 127.0.0.10:27010?"
// (with ":port" when port is given); empty for any other text.
QString leadingZeroHint(const QString &host, const QString &port = {});

} // namespace CommandLine

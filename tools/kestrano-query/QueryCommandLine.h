#pragma once

#include "ListPrinter.h"
#include "QueryClient.h"

#include <QCommandLineParser>

// kestrano-query's command line: its options, argument and help, and what
// they ask for. A value no master could read, or out of its range, is a
// usage error: one line on standard error, exit 2.
namespace QueryCommandLine {

// Adds the master as the one argument, and the help's description, exit
// codes and examples.
void describe(QCommandLineParser &parser);

// The options, as the parser, the help and "did you mean" take them.
QList<QCommandLineOption> options();

// Values taken for options, as --json is for --format json, and what was meant.
QHash<QString, QString> valuesAsOptions();

// The query a parsed command line asks for.
QueryClient::Options clientOptions(const QCommandLineParser &parser);

// --format, in any letter case, as the regions.
ListPrinter::Format format(const QCommandLineParser &parser);

} // namespace QueryCommandLine

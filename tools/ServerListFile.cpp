/*
 * Loads a server list in one pass, from bounded reading through parsing to a shared read-only
 * index, and reports the first failure as text with the index left unassigned.
 */
#include "ServerListFile.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

QByteArray readLines(QFile &file)
{
    QByteArray text;
    for (;;) {
        const QByteArray line = file.readLine(qint64(kestrano::MaxListLineSize) + 2);
        if (line.isEmpty())
            break;
        text += line;
        // A piece over the limit without a newline ends the reading, so a file with no line breaks
        // is not read whole; the piece stays in the text for the parser.
        if (!line.endsWith('\n') && line.size() > qsizetype(kestrano::MaxListLineSize))
            break;
    }
    return text;
}

} // namespace

ServerListFile ServerListFile::load(const QString &fileName)
{
    QElapsedTimer clock;
    clock.start();
    ServerListFile result;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return result;
    }
    const QByteArray text = readLines(file);
    kestrano::ServerList list = kestrano::parseServerList(std::string_view(text.constData(), text.size()));
    if (list.error) {
        result.error = QStringLiteral("%1:%2: %3").arg(fileName).arg(list.error->line)
                           .arg(QString::fromStdString(list.error->message));
        return result;
    }
    result.index = std::make_shared<const kestrano::ServerIndex>(std::move(list.servers));
    // Covers reading, parsing and indexing, and is set on success alone.
    result.loadMs = clock.elapsed();
    return result;
}

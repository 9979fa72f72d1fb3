#include "ServerListFile.h"

#include <QElapsedTimer>
#include <QFile>

namespace {

// Lines are read and parsed this much at a time, so that the whole text is
// never held beside the servers parsed from it.
constexpr qsizetype ChunkBytes = 1024 * 1024;

// Whole lines, about ChunkBytes of them; the read stops after a line longer
// than a list may hold, so that a file without line breaks cannot fill memory.
QByteArray readChunk(QFile &file, qsizetype &lines, bool &atEnd)
{
    QByteArray text;
    lines = 0;
    while (text.size() < ChunkBytes) {
        const QByteArray line = file.readLine(qint64(kestrano::MaxListLineSize) + 2);
        if (line.isEmpty()) {
            atEnd = true;
            break;
        }
        text += line;
        ++lines;
        if (!line.endsWith('\n') && line.size() > qsizetype(kestrano::MaxListLineSize)) {
            atEnd = true;
            break;
        }
    }
    return text;
}

} // namespace

ServerListFile ServerListFile::load(const QString &fileName, Checks checks)
{
    QElapsedTimer clock;
    clock.start();
    ServerListFile result;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return result;
    }
    kestrano::ServerList list;
    std::size_t firstLine = 1;
    char lastByte = '\n';
    for (bool atEnd = false; !atEnd && !list.error;) {
        qsizetype lines = 0;
        const QByteArray chunk = readChunk(file, lines, atEnd);
        if (!chunk.isEmpty())
            lastByte = chunk.back();
        const std::string_view text(chunk.constData(), std::size_t(chunk.size()));
        if (firstLine == 1) {
            list = kestrano::parseServerList(text); // the first chunk may open with a byte order mark
        } else {
            list.error = kestrano::appendServerLines(text, firstLine, list.servers);
        }
        firstLine += std::size_t(lines);
    }
    if (!list.error && checks.notEmpty && firstLine == 1) {
        result.error = QStringLiteral("%1: the file is empty, as a writer leaves it before it writes; "
                                      "send SIGHUP to serve an empty list").arg(fileName);
        return result;
    }
    if (!list.error && checks.lastLineEnded && lastByte != '\n') {
        result.error = QStringLiteral("%1:%2: the last line has no line break: the file may be half written")
                           .arg(fileName).arg(firstLine - 1);
        return result;
    }
    if (list.error) {
        result.error = QStringLiteral("%1:%2: %3").arg(fileName).arg(list.error->line)
                           .arg(QString::fromStdString(list.error->message));
        return result;
    }
    result.index = std::make_shared<const kestrano::ServerIndex>(std::move(list.servers));
    result.loadMs = clock.elapsed();
    return result;
}

#include "ServerListFile.h"

#include "RegularFile.h"
#include "ServerList.h"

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
        // Room for the longest line, its CR LF, and one byte past.
        const QByteArray line = file.readLine(qint64(kestrano::MaxListLineSize) + 3);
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

void ServerListFile::addError(const QString &error)
{
    errors << error;
    ++errorCount;
}

ServerListFile ServerListFile::load(const QString &fileName, Checks checks)
{
    QElapsedTimer clock;
    clock.start();
    ServerListFile result;
    result.fileName = fileName;
    QFile file;
    if (const RegularFile::Opened opened = RegularFile::open(file, fileName); !opened.opened) {
        result.addError(QStringLiteral("%1: %2").arg(fileName, opened.error));
        result.mayPass = opened.mayPass;
        return result;
    }
    kestrano::ServerList list;
    std::size_t firstLine = 1;
    char lastByte = '\n';
    for (bool atEnd = false; !atEnd;) {
        qsizetype lines = 0;
        const QByteArray chunk = readChunk(file, lines, atEnd);
        if (!chunk.isEmpty())
            lastByte = chunk.back();
        // A malformed line does not stop the parse: one read finds them all.
        kestrano::appendServerLines(std::string_view(chunk.constData(), std::size_t(chunk.size())), firstLine, list);
        firstLine += std::size_t(lines);
    }
    if (file.error() != QFileDevice::NoError) {
        // A read that failed half way: what was read is not the list.
        result.addError(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        result.mayPass = true;
        return result;
    }
    for (const kestrano::ServerListError &error : list.errors)
        result.errors << QStringLiteral("%1:%2: %3").arg(fileName).arg(error.line)
                             .arg(QString::fromStdString(error.message));
    result.errorCount = qsizetype(list.errorCount);
    result.serversRead = list.servers.size();
    result.unfinished = result.errorCount == 0
                        && ((checks.notEmpty && firstLine == 1) || (checks.lastLineEnded && lastByte != '\n'));
    if (result.errorCount == 0 && checks.notEmpty && firstLine == 1)
        result.addError(QStringLiteral("%1: the file is empty, as a writer leaves it before it writes")
                            .arg(fileName));
    if (result.errorCount == 0 && checks.lastLineEnded && lastByte != '\n')
        result.addError(QStringLiteral("%1:%2: the last line has no line break: the file may be half written")
                            .arg(fileName).arg(firstLine - 1));
    if (result.errorCount > 0)
        return result;
    result.index = std::make_shared<const kestrano::ServerIndex>(std::move(list.servers));
    result.loadMs = clock.elapsed();
    return result;
}

QStringList ServerListFile::report() const
{
    QStringList lines = errors;
    if (errorCount > errors.size())
        lines << QStringLiteral("%1: and %2 more").arg(fileName).arg(errorCount - errors.size());
    return lines;
}

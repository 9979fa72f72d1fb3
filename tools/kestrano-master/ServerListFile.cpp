#include "ServerListFile.h"

#include "RegularFile.h"
#include "ServerIndexBuilder.h"
#include "ServerList.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

namespace {

// The file is read this much at a time, so that its whole text is never held.
constexpr std::size_t ChunkBytes = 1024 * 1024;

// A line is read no further than this, its line break not counted: enough to
// tell a line too long whatever its ending, and a file without line breaks
// cannot fill memory.
constexpr std::size_t LongestRead = kestrano::MaxListLineSize + 2;

// What a read of the file found.
struct LinesRead
{
    bool failed = false;
    std::size_t lines = 0; // the last one counted even without its line break
    char lastByte = '\n';
};

// Reads the file from its start, and hands its lines to take(text,
// firstLine), a chunk of whole lines at a time. A line longer than
// LongestRead is handed cut to that length, and the read ends there: it is
// a fault, and what follows it is not looked at.
template <typename Take>
LinesRead readLines(QFile &file, std::vector<char> &buffer, Take take)
{
    LinesRead read;
    buffer.resize(ChunkBytes + LongestRead);
    if (!file.seek(0)) {
        read.failed = true;
        return read;
    }
    // Hands the first size bytes over: that many whole lines.
    const auto hand = [&](std::size_t size, std::size_t lines) {
        if (size > 0) {
            take(std::string_view(buffer.data(), size), read.lines + 1);
            read.lastByte = buffer[size - 1];
        }
        read.lines += lines;
    };
    for (std::size_t held = 0;;) {
        const qint64 got = file.read(buffer.data() + held, qint64(ChunkBytes));
        if (got < 0) {
            read.failed = true;
            return read;
        }
        const std::string_view text(buffer.data(), held + std::size_t(got));
        std::size_t whole = 0, lines = 0;
        for (std::size_t end; (end = text.find('\n', whole)) != std::string_view::npos; ++lines) {
            if (end - whole >= LongestRead)
                break;
            whole = end + 1;
        }
        if (text.size() - whole >= LongestRead) {
            hand(whole + LongestRead, lines + 1);
            return read;
        }
        if (got == 0) {
            hand(text.size(), lines + (whole < text.size()));
            return read;
        }
        hand(whole, lines);
        held = text.size() - whole;
        std::copy(buffer.begin() + std::ptrdiff_t(whole), buffer.begin() + std::ptrdiff_t(text.size()), buffer.begin());
    }
}

} // namespace

void ServerListFile::addError(const QString &error)
{
    errors << error;
    ++errorCount;
}

ServerListFile ServerListFile::load(const QString &fileName, Checks checks)
{
    try {
        return read(fileName, checks);
    } catch (const std::bad_alloc &) {
        // What the read had taken is given back as it unwound.
        return notLoaded(fileName, QStringLiteral("not enough memory to load it"));
    }
}

ServerListFile ServerListFile::notLoaded(const QString &fileName, const QString &why)
{
    ServerListFile result;
    result.fileName = fileName;
    result.addError(QStringLiteral("%1: %2").arg(fileName, why));
    result.mayPass = true;
    return result;
}

// Two reads: the first checks every line and counts the servers, holding
// nothing a server; the second, only for a list that will load, takes the
// servers into room made for exactly that many, which the index then sorts
// in place.
ServerListFile ServerListFile::read(const QString &fileName, Checks checks)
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
    std::vector<char> buffer;
    kestrano::ServerList checked; // the faults only: its servers are counted, not kept
    std::size_t serversRead = 0;
    // A malformed line does not stop the read: one read finds them all.
    const LinesRead read = readLines(file, buffer, [&](std::string_view text, std::size_t firstLine) {
        for (kestrano::ServerLineReader lines(text, firstLine); lines.next();) {
            if (lines.faults().empty())
                ++serversRead;
            else
                checked.addError(lines.line(), lines.faults());
        }
    });
    if (read.failed) {
        // A read that failed half way: what was read is not the list.
        result.addError(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        result.mayPass = true;
        return result;
    }
    for (const kestrano::ServerListError &error : checked.errors)
        result.errors << QStringLiteral("%1:%2: %3").arg(fileName).arg(error.line)
                             .arg(QString::fromStdString(error.message));
    result.errorCount = qsizetype(checked.errorCount);
    result.serversRead = serversRead;
    const bool empty = checks.notEmpty && read.lines == 0;
    const bool cut = checks.lastLineEnded && read.lastByte != '\n';
    result.unfinished = result.errorCount == 0 && (empty || cut);
    if (result.errorCount == 0 && empty)
        result.addError(QStringLiteral("%1: the file is empty, as a writer leaves it before it writes")
                            .arg(fileName));
    if (result.errorCount == 0 && cut)
        result.addError(QStringLiteral("%1:%2: the last line has no line break: the file may be half written")
                            .arg(fileName).arg(read.lines));
    if (result.errorCount > 0)
        return result;

    kestrano::ServerIndexBuilder servers(result.serversRead);
    bool same = true;
    const LinesRead again = readLines(file, buffer, [&](std::string_view text, std::size_t firstLine) {
        for (kestrano::ServerLineReader lines(text, firstLine); lines.next();)
            same = same && lines.faults().empty() && servers.add(lines.server());
    });
    if (again.failed) {
        result.addError(QStringLiteral("%1: %2").arg(fileName, file.errorString()));
        result.mayPass = true;
        return result;
    }
    if (!same || servers.added() != result.serversRead) {
        // Written in place between the two reads; a writer that renames a
        // new file over the list never meets this.
        result.addError(QStringLiteral("%1: the file changed while it was read").arg(fileName));
        result.mayPass = true;
        return result;
    }
    buffer = {};
    result.index = std::make_shared<const kestrano::ServerIndex>(std::move(servers));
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

#include "ProcessFigures.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

QByteArray readAll(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// When the system booted, in seconds since 1970: /proc/stat's btime line.
double bootTime()
{
    for (const QByteArray &line : readAll("/proc/stat").split('\n')) {
        if (line.startsWith("btime "))
            return line.mid(6).trimmed().toDouble();
    }
    return 0;
}

// When this process started, in seconds since 1970: the 22nd field of
// /proc/self/stat counts clock ticks since boot. The name, field 2, may
// hold blanks and parentheses, so the count starts after its last ')'.
double startTime()
{
    const QByteArray stat = readAll("/proc/self/stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    constexpr int StartTimeAfterName = 22 - 3;
    if (fields.size() <= StartTimeAfterName)
        return 0;
    return bootTime() + fields.at(StartTimeAfterName).toDouble() / double(sysconf(_SC_CLK_TCK));
}

// Pages resident: the second field of /proc/self/statm.
quint64 residentBytes()
{
    const QList<QByteArray> fields = readAll("/proc/self/statm").split(' ');
    return fields.size() < 2 ? 0 : fields.at(1).toULongLong() * quint64(sysconf(_SC_PAGESIZE));
}

// The one the listing itself holds open counts too, as in Prometheus's clients.
quint64 openFiles()
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    return quint64(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

ProcessFigures processFigures()
{
    return {true, startTime(), residentBytes(), openFiles()};
}

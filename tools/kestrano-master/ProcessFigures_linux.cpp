#include "ProcessFigures.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <ctime>
#include <unistd.h>

namespace {

QByteArray readAll(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double seconds(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// When this process started, in seconds since 1970: the 22nd field of
// /proc/self/stat counts clock ticks since boot, on the clock that
// CLOCK_BOOTTIME reads, so the boot was that clock's reading ago. Nothing
// of the system's own (/proc/stat) is needed, which a service's sandbox may
// hide. The name, field 2, may hold blanks and parentheses, so the count
// starts after its last ')'.
std::optional<double> startTime()
{
    const QByteArray stat = readAll("/proc/self/stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int StartTimeAfterName = 22 - 3;
    bool read = false;
    const double ticks = fields.value(StartTimeAfterName).toDouble(&read);
    if (!read)
        return {};
    const double bootedAt = seconds(CLOCK_REALTIME) - seconds(CLOCK_BOOTTIME);
    return bootedAt + ticks / double(sysconf(_SC_CLK_TCK));
}

// Pages resident: the second field of /proc/self/statm.
std::optional<std::uint64_t> residentBytes()
{
    bool read = false;
    const quint64 pages = readAll("/proc/self/statm").split(' ').value(1).toULongLong(&read);
    if (!read)
        return {};
    return pages * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// The one the listing itself holds open counts too, as in Prometheus's clients.
std::optional<std::uint64_t> openFiles()
{
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (!descriptors.isReadable())
        return {};
    return std::uint64_t(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace

ProcessFigures processFigures()
{
    return {startTime(), residentBytes(), openFiles()};
}

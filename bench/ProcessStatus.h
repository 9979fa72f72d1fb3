#pragma once

#include <QFile>

// A field of a process's /proc status in KiB, such as "VmRSS" or "VmHWM";
// this process's unless another's id is given. 0 when it cannot be read.
inline qint64 processStatusKiB(const QByteArray &field, qint64 pid = 0)
{
    QFile status(pid != 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

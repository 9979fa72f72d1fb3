#include "FileStamp.h"

#include <QFileInfo>

// Without a file's identity, its metadata change time, to the millisecond,
// still tells a rename or a copy that kept the times.
FileStamp FileStamp::of(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return {};
    const auto ns = [](const QDateTime &time) { return std::int64_t(time.toMSecsSinceEpoch()) * 1000000; };
    return {true, 0, 0, info.size(), ns(info.lastModified()), ns(info.metadataChangeTime())};
}

/*
 * Fills the stamp from one stat() call, which follows symbolic links: a link's stamp is that of
 * its target.
 */
#include "FileStamp.h"

#include <QFile>

#include <sys/stat.h>

FileStamp FileStamp::of(const QString &fileName)
{
    struct stat info {};
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return {};
    return {true, std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
            {info.st_mtim.tv_sec, info.st_mtim.tv_nsec}, {info.st_ctim.tv_sec, info.st_ctim.tv_nsec}};
}

#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Failures the system may not have once it has freed something.
bool mayPass(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS || error == EIO
           || error == EAGAIN || error == EINTR;
}

RegularFile::Opened failure(int error)
{
    return {false, mayPass(error), QString::fromLocal8Bit(std::strerror(error))};
}

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

} // namespace

namespace RegularFile {

// Opened without waiting (O_NONBLOCK), then looked at through the
// descriptor, so that what is looked at is what is read, whatever is renamed
// over the path meanwhile.
Opened open(QFile &file, const QString &fileName)
{
    const int descriptor = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return failure(errno);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        const int error = errno;
        ::close(descriptor);
        return failure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return {false, false, QStringLiteral("it is %1, not a regular file; only a regular file is loaded")
                                  .arg(kindOf(info.st_mode))};
    }
    // A regular file's reads never wait anyway; the flag goes, as it means nothing to them.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return {false, false, file.errorString()};
    }
    return {true, false, {}};
}

} // namespace RegularFile

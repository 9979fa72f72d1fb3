#include "RegularFile.h"

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// Failures the system may not have once it has freed something, or once
// another program lets go of the file.
bool mayPass(DWORD error)
{
    return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY
           || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

RegularFile::Opened failure(DWORD error)
{
    return {false, mayPass(error), qt_error_string(int(error))};
}

} // namespace

namespace RegularFile {

// Opened with every sharing mode, deletion too: a deploy that moves the list
// out of the way while it is read, to put a new one in its place, must not
// fail for it (the read goes on in the old file). A rename straight over an
// open file is refused by Windows before its POSIX rename semantics, and by
// Wine, whatever the sharing. A named pipe or a console opens without
// waiting here; what it is, the handle tells.
Opened open(QFile &file, const QString &fileName)
{
    const std::wstring path = QDir::toNativeSeparators(fileName).toStdWString();
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return failure(GetLastError());
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return {false, false, QStringLiteral("it is a pipe or a device, not a regular file; "
                                             "only a regular file is loaded")};
    }
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(handle);
        return failure(ERROR_TOO_MANY_OPEN_FILES);
    }
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(descriptor);
        return {false, false, file.errorString()};
    }
    return {true, false, {}};
}

} // namespace RegularFile

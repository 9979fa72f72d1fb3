#include "RegularFile.h"

#include <io.h>
#include <windows.h>

namespace RegularFile {

// A named pipe or a console opens without waiting here; what it is, the
// handle tells.
Opened open(QFile &file, const QString &fileName)
{
    file.setFileName(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {false, file.error() == QFileDevice::ResourceError, file.errorString()};
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        file.close();
        return {false, false, QStringLiteral("it is a pipe or a device, not a regular file; "
                                             "only a regular file is loaded")};
    }
    return {true, false, {}};
}

} // namespace RegularFile

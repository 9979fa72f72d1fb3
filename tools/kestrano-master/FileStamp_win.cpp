#include "FileStamp.h"

#include <QDir>

#include <windows.h>

// The volume's serial number and the file's index name the file, as a
// device and an inode do; the change time is NTFS's own, which a rename or
// a copy that keeps the times still moves.
FileStamp FileStamp::of(const QString &fileName)
{
    const std::wstring path = QDir::toNativeSeparators(fileName).toStdWString();
    // No access beyond the attributes, and every sharing mode: an editor or
    // a writer holding the file open is not disturbed.
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION identity {};
    FILE_BASIC_INFO times {};
    const bool known = GetFileInformationByHandle(file, &identity)
        && GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
    CloseHandle(file);
    if (!known)
        return {};
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = identity.dwVolumeSerialNumber;
    stamp.inode = (std::uint64_t(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
    stamp.size = (std::int64_t(identity.nFileSizeHigh) << 32) | identity.nFileSizeLow;
    stamp.modified = {times.LastWriteTime.QuadPart, 0};
    stamp.changed = {times.ChangeTime.QuadPart, 0};
    return stamp;
}

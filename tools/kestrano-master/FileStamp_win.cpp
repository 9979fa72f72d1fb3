#include "FileStamp.h"

#include <QDir>

#include <windows.h>

namespace {

// 100 ns steps from 1601 to 1970.
constexpr std::int64_t StepsBefore1970 = 116444736000000000;

// A count of 100 ns steps since 1601, as nanoseconds since 1970: the count
// since 1601 in nanoseconds would not fit.
std::int64_t nanoseconds(LARGE_INTEGER time)
{
    return (std::int64_t(time.QuadPart) - StepsBefore1970) * 100;
}

} // namespace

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
    stamp.modifiedNs = nanoseconds(times.LastWriteTime);
    stamp.changedNs = nanoseconds(times.ChangeTime);
    return stamp;
}

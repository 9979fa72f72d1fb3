#pragma once

#include <QString>

#include <cstdint>

// What tells one state of a file from another without reading it: which
// file it is (a rename over it makes another) and when it last changed. The
// change time counts, not only the modification time, since copies that keep
// times (cp -p, rsync -t, tar x) set the latter back to what it was.
struct FileStamp
{
    // A time as the system keeps it (seconds and nanoseconds on Unix, 100 ns
    // steps since 1601 on Windows), unconverted: it is only compared, and no
    // conversion can overflow on a time far from today, such as 0.
    struct Time
    {
        std::int64_t count = 0;
        std::int64_t fraction = 0;
        bool operator==(const Time &) const = default;
    };

    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    Time modified;
    Time changed;

    bool operator==(const FileStamp &) const = default;
    // Whether both name the same file, changed or not.
    bool isSameFile(const FileStamp &other) const { return device == other.device && inode == other.inode; }

    // The file's stamp now; exists is false when it cannot be read.
    static FileStamp of(const QString &fileName);
};

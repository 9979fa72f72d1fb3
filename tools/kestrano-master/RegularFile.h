#pragma once

#include <QFile>
#include <QString>

// Opens a file to read only when it is a regular file. A FIFO, a device or
// a socket named by the path (or by a link it follows) is refused, and
// opening never waits: a FIFO without a writer would block the open, and a
// device such as /dev/urandom never ends. Platform code, in a file each.
namespace RegularFile {

struct Opened
{
    bool opened = false;
    bool mayPass = false; // it failed for a reason that can pass: descriptors, memory, I/O
    QString error;        // why it failed, when it did
};

// Opens fileName into file, read only.
Opened open(QFile &file, const QString &fileName);

} // namespace RegularFile

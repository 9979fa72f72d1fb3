/*
 * Checks the list file's own mode first, then climbs its folders to the root, and words a warning
 * for the first bar to other users; a file with both faults is told of the first alone.
 */
#include "ListAccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace ListAccess {

namespace {

QString modeText(const struct stat &info)
{
    // The mask drops the file type bits and keeps the set-id and sticky ones: 0100640 gives "640",
    // padded to "0640".
    return QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0');
}

// The first folder on the way to fileName that others may not pass
// through (mktemp -d makes one), with its mode; empty when there is none.
QString closedFolder(const QString &fileName, QString &mode)
{
    for (QString folder = QFileInfo(fileName).absolutePath();; folder = QFileInfo(folder).path()) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
            mode = modeText(info);
            return folder;
        }
        // Tested after the mode, so the root folder is checked too; without this the loop would
        // not end, as the root's path is itself.
        if (QDir(folder).isRoot())
            return {};
    }
}

} // namespace

QString othersCannotRead(const QString &fileName)
{
    struct stat info {};
    if (::geteuid() != 0 || ::stat(QFile::encodeName(fileName).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return {};
    if ((info.st_mode & S_IROTH) == 0)
        return QStringLiteral("%1 is not readable by others (mode %2), so the service, which runs as a user of "
                              "its own, cannot load it; chmod o+r %1")
            .arg(fileName, modeText(info));
    QString mode;
    if (const QString folder = closedFolder(fileName, mode); !folder.isEmpty())
        return QStringLiteral("%1 is in a folder others may not pass through, %2 (mode %3), so the service, which "
                              "runs as a user of its own, cannot load it; chmod o+x %2")
            .arg(fileName, folder, mode);
    return {};
}

} // namespace ListAccess

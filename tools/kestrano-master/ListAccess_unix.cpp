#include "ListAccess.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace ListAccess {

QString othersCannotRead(const QString &fileName)
{
    struct stat info {};
    if (::geteuid() != 0 || ::stat(QFile::encodeName(fileName).constData(), &info) != 0
        || !S_ISREG(info.st_mode) || (info.st_mode & S_IROTH) != 0)
        return {};
    return QStringLiteral("%1 is not readable by others (mode %2), so the service, which runs as a user of "
                          "its own, cannot load it; chmod o+r %1")
        .arg(fileName, QString::number(info.st_mode & 07777, 8).rightJustified(4, u'0'));
}

} // namespace ListAccess

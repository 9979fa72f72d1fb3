#include "ListAccess.h"

namespace ListAccess {

// Access is by the file's ACL here; the service's user is the one who checks.
QString othersCannotRead(const QString &)
{
    return {};
}

} // namespace ListAccess

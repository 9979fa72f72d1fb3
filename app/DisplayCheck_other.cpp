#include "DisplayCheck.h"

using namespace Qt::StringLiterals;

// Windows and macOS always have a display; what failed is Qt's own plugin.
QString DisplayCheck::reason(const QStringList &messages)
{
    return u"no window can open: %1"_s.arg(messages.join(u' ').simplified());
}

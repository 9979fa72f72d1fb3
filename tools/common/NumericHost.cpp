/*
 * Matches a broad pattern of digits, hex letters and dots, then excepts dotted quads, even
 * 999.1.1.1.
 */
#include "NumericHost.h"

#include <QRegularExpression>

bool isShorthandNumber(const QString &host)
{
    static const QRegularExpression numeric(QStringLiteral("^[0-9][0-9a-fA-FxX.]*$"));
    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    return numeric.match(host).hasMatch() && !dotted.match(host).hasMatch();
}

/*
 * Compares and parses, nothing more: "::1" parses too, but as IPv6, so it comes back null like a
 * name.
 */
#include "LiteralAddress.h"

QHostAddress literalAddress(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress literal;
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol)
        return literal;
    return {};
}

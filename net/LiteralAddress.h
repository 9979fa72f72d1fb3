#pragma once

#include <QHostAddress>
#include <QString>

// The IPv4 address a host text names without a lookup: "localhost" in any
// letter case is 127.0.0.1, a dotted quad is taken as it is; null for any
// other text. Never blocks.
QHostAddress literalAddress(const QString &host);

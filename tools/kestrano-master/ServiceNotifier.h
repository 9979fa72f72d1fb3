#pragma once

#include <QString>

// Tells the service manager where the master stands, as systemd's
// Type=notify services do: ready once it serves, reloading while a list
// loads again, stopping at the end, and a status line. Outside a service
// (no NOTIFY_SOCKET), and on systems without systemd, it says nothing.
namespace ServiceNotifier {

void ready(const QString &status);
void reloading(const QString &status);
void stopping();

} // namespace ServiceNotifier

/*
 * Sends each state to systemd as newline-separated assignments in a single message.
 */
#include "ServiceNotifier.h"

#include <systemd/sd-daemon.h>

namespace {

void notify(const QString &state)
{
    // The 0 keeps NOTIFY_SOCKET in the environment, so that later calls still reach systemd.
    sd_notify(0, state.toUtf8().constData());
}

} // namespace

void ServiceNotifier::ready(const QString &status)
{
    notify(QStringLiteral("READY=1\nSTATUS=%1").arg(status));
}

void ServiceNotifier::reloading(const QString &status)
{
    notify(QStringLiteral("RELOADING=1\nSTATUS=%1").arg(status));
}

void ServiceNotifier::stopping()
{
    notify(QStringLiteral("STOPPING=1\nSTATUS=stopping"));
}

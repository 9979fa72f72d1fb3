#include "ServiceNotifier.h"

// No service manager to tell here.

void ServiceNotifier::ready(const QString &)
{
}

void ServiceNotifier::reloading(const QString &)
{
}

void ServiceNotifier::stopping()
{
}

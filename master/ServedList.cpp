/*
 * Copies the current list and changes the copy, leaving the original untouched.
 */
#include "ServedList.h"

namespace kestrano {

ServedList ServedList::afterLoad(std::shared_ptr<const ServerIndex> loaded, double loadSeconds, double now) const
{
    ServedList next = *this;
    next.loads.lastReloadTaken = bool(loaded);
    if (!loaded) {
        ++next.loads.failedReloads;
        return next;
    }
    // Still null after failed loads alone, so the first success after them is no reload.
    if (servers)
        ++next.loads.reloads;
    next.servers = std::move(loaded);
    next.loads.loadedAt = now;
    next.loads.loadSeconds = loadSeconds;
    return next;
}

} // namespace kestrano

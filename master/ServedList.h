#pragma once

#include "ServerIndex.h"

#include <cstdint>
#include <memory>

namespace kestrano {

// How the list served came to be served.
struct ListLoads
{
    std::uint64_t reloads = 0;       // loads after the first that were taken
    std::uint64_t failedReloads = 0; // loads that were not, the old list served on
    bool lastReloadTaken = false;    // whether the latest load was taken; false before the first
    double loadedAt = 0;             // when the list served was loaded, in seconds since 1970
    double loadSeconds = 0;          // how long loading it took

    bool operator==(const ListLoads &) const = default;
};

// What a master serves and how it was loaded, as one value: whoever reads
// the list reads the facts of the same moment. Never changed once
// published; each load makes the next one.
struct ServedList
{
    std::shared_ptr<const ServerIndex> servers; // null until the first load is taken
    ListLoads loads;

    // This one after a load that took loadSeconds and ended at now (seconds
    // since 1970): serving what it loaded, or, when loaded is null, this list
    // on. The first load taken is the start's; every later one a reload.
    [[nodiscard]] ServedList afterLoad(std::shared_ptr<const ServerIndex> loaded, double loadSeconds,
                                       double now) const;
};

} // namespace kestrano

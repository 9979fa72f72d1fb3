#pragma once

#include "MasterCounts.h"

#include <cstdint>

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

// What the system says of the master's process, as Prometheus's own clients
// show it; not known on some systems, and then left out.
struct ProcessFigures
{
    bool known = false;
    double startTime = 0; // in seconds since 1970
    std::uint64_t residentBytes = 0;
    std::uint64_t openFiles = 0; // descriptors open
};

// What a master shows an operator at one scrape.
struct MasterFigures
{
    MasterCounts counts;
    std::uint64_t servers = 0; // in the list served
    ListLoads loads;           // of the list served
    ProcessFigures process;
};

} // namespace kestrano

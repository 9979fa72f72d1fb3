#pragma once

#include "MasterCounts.h"
#include "ServedList.h"

#include <cstdint>

namespace kestrano {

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
    ListLoads loads;           // of the list served, from the same moment as servers
    ProcessFigures process;
};

} // namespace kestrano

#pragma once

#include "MasterCounts.h"
#include "ServedList.h"

#include <cstdint>
#include <optional>

namespace kestrano {

// What the system says of the master's process, as Prometheus's own clients
// show it; a figure not known (on some systems, or hidden from a service)
// is left out, each on its own.
struct ProcessFigures
{
    std::optional<double> startTime; // in seconds since 1970
    std::optional<std::uint64_t> residentBytes;
    std::optional<std::uint64_t> openFiles; // descriptors open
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

#pragma once

#include "MasterCounts.h"
#include "ProcessFigures.h"

#include <QByteArray>

// What a master shows an operator at one scrape.
struct MasterFigures
{
    MasterCounts counts;
    quint64 servers = 0;          // in the list served
    quint64 reloads = 0;          // loads after the first that were taken
    quint64 failedReloads = 0;    // loads that were not, the old list served on
    bool lastReloadTaken = false; // whether the latest load was taken; false before the first
    double loadedAt = 0;          // when the list served was loaded, in seconds since 1970
    double loadSeconds = 0;       // how long loading it took
    ProcessFigures process;       // what the system says of the master's process
};

// The figures in Prometheus's text format (version 0.0.4): each metric
// after its HELP and TYPE lines, counters named *_total, times in seconds.
// Counts are written whole, never rounded to a float's precision.
[[nodiscard]] QByteArray metricsText(const MasterFigures &figures);

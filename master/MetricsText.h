#pragma once

#include "MasterFigures.h"

#include <string>

namespace kestrano {

// The figures in Prometheus's text format (version 0.0.4): each metric
// after its HELP and TYPE lines, counters named *_total, times in seconds.
// Counts are written whole, never rounded to a float's precision.
[[nodiscard]] std::string metricsText(const MasterFigures &figures);

} // namespace kestrano

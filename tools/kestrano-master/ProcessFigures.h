#pragma once

#include <QtGlobal>

// What the system says of this process, as Prometheus's own clients show
// it. Read from /proc/self on Linux; elsewhere not known, and left out.
struct ProcessFigures
{
    bool known = false;
    double startTime = 0;     // in seconds since 1970
    quint64 residentBytes = 0;
    quint64 openFiles = 0;    // descriptors open
};

// This process's figures now.
ProcessFigures processFigures();

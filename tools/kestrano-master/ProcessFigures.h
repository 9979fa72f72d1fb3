#pragma once

#include "MasterFigures.h"

using kestrano::ProcessFigures;

// This process's figures now. Read from /proc/self alone on Linux, so that
// a /proc that shows the process only (a service's sandbox) does; elsewhere
// not known, and left out.
ProcessFigures processFigures();

#pragma once

#include "MasterFigures.h"

using kestrano::ProcessFigures;

// This process's figures now. Read from /proc/self on Linux; elsewhere not
// known, and left out.
ProcessFigures processFigures();

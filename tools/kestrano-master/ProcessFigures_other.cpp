#include "ProcessFigures.h"

// No /proc here: the figures are left out of the scrape.
ProcessFigures processFigures()
{
    return {};
}

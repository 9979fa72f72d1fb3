#include "DisplayCheck.h"

// Windows and macOS always have a display for a desktop program.
QString DisplayCheck::missing()
{
    return {};
}

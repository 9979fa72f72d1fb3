#include "PlatformChoice.h"

// Windows and macOS have one display, whose own title bar the window gets.
void PlatformChoice::apply()
{
}

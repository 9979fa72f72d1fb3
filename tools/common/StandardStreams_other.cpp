#include "StandardStreams.h"

#include <io.h>
#include <windows.h>

namespace StandardStreams {

// The system gives every program its standard handles.
std::bitset<3> openClosed()
{
    return {};
}

// A write to a pipe whose reader has gone fails here anyway.
void ignoreBrokenPipes()
{
}

bool isTerminal(int descriptor)
{
    return ::_isatty(descriptor) != 0;
}

// Consoles take them since Windows 10, once switched on (virtual terminal
// processing); older ones do not.
bool takesEscapes(int descriptor)
{
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode))
        return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0
           || SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Whether a console program's output goes on to another cannot be told
// apart here; the progress line is shown.
bool isPipe(int)
{
    return false;
}

} // namespace StandardStreams

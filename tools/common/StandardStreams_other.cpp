#include "StandardStreams.h"

#include <io.h>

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

// Whether a console program's output goes on to another cannot be told
// apart here; the progress line is shown.
bool isPipe(int)
{
    return false;
}

} // namespace StandardStreams

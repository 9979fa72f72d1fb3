#include "PortUnreachable.h"

namespace PortUnreachable {

// An unconnected socket here is not told, short of the Linux engine's error
// queue.
bool report(qintptr)
{
    return false;
}

} // namespace PortUnreachable

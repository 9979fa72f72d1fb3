#include "PortUnreachable.h"

#include <winsock2.h>

#include <mswsock.h>

namespace PortUnreachable {

// Qt's socket layer switches the report off for every UDP socket; this
// switches it back on.
bool report(qintptr socket)
{
    BOOL on = TRUE;
    DWORD returned = 0;
    return ::WSAIoctl(SOCKET(socket), SIO_UDP_CONNRESET, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr)
           == 0;
}

} // namespace PortUnreachable

#pragma once

#include <QtGlobal>

// Whether a UDP socket's system says when a datagram it sent met a port
// where nothing listens (an ICMP port unreachable). Platform code, in a
// file each: Windows says it once asked (SIO_UDP_CONNRESET), as a failed
// read that names no peer; elsewhere the portable engine is not told.
namespace PortUnreachable {

// Asks the system of socket to report it; whether it will.
bool report(qintptr socket);

} // namespace PortUnreachable

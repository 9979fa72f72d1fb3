#pragma once

#include <QtGlobal>

// One datagram as a socket read it: its bytes, where it came from and the
// address of this host it reached, which a reply leaves from. The bytes belong to whoever read
// them and are valid only while the datagram is handed over.
struct Datagram
{
    const char *data = nullptr;
    qint64 size = 0;         // at most the reader's capacity: a longer datagram is cut to it
    quint32 sender = 0;      // IPv4, host byte order
    quint16 senderPort = 0;
    // This host's address it was sent to, or for a broadcast or multicast
    // the address of this host that answers it; 0 where unknown.
    quint32 destination = 0;
};

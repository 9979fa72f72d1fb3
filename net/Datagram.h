#pragma once

#include <QtGlobal>

// One datagram as a socket read it: its bytes, where it came from and the
// address of this host it was sent to. The bytes belong to whoever read
// them and are valid only while the datagram is handed over.
struct Datagram
{
    const char *data = nullptr;
    qint64 size = 0;         // at most the reader's capacity: a longer datagram is cut to it
    quint32 sender = 0;      // IPv4, host byte order
    quint16 senderPort = 0;
    quint32 destination = 0; // this host's address it was sent to; 0 where unknown
};

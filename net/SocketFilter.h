#pragma once

#include <QtGlobal>

// Classic BPF programs the system runs on a socket's datagrams before they
// are queued (Linux).
namespace SocketFilter {

// Has the system drop datagrams that do not open with firstByte or whose
// size lies outside shortest..longest; whether it took the program.
bool keepOnly(int descriptor, char firstByte, qint64 shortest, qint64 longest);

// Has the system hand every datagram from one source network (the leading
// prefixLength bits of its address) to the same one of the `sockets`
// sockets that share the descriptor's port (SO_REUSEPORT), picked by a hash
// of the network keyed by key; whether it took the program.
bool steerByNetwork(int descriptor, int prefixLength, int sockets, quint32 key);
// The index of the socket, of `sockets`, that steerByNetwork() with the
// same prefixLength and key hands a datagram from address (IPv4, host byte
// order) to.
int socketOfNetwork(quint32 address, int prefixLength, int sockets, quint32 key);

} // namespace SocketFilter

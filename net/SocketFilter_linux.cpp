#include "SocketFilter.h"

#include <linux/filter.h>
#include <sys/socket.h>

namespace {

// Where a socket filter finds the payload of a UDP datagram: after its 8-byte header.
constexpr quint32 UdpHeaderSize = 8;
// Where a program finds the IPv4 source address: 12 bytes into the IP
// header, reached through the system's offset for the network header, as a
// port's group program sees the datagram from its payload on.
constexpr quint32 SourceAddress = quint32(SKF_NET_OFF) + 12;

bool attach(int descriptor, int option, sock_filter *program, unsigned short length)
{
    const sock_fprog filter{length, program};
    return ::setsockopt(descriptor, SOL_SOCKET, option, &filter, sizeof filter) == 0;
}

} // namespace

// The first payload byte must be firstByte, and the whole length (the UDP
// header with the payload) within the bounds; what fails is dropped in the
// sender's path and never takes room in the queue.
bool SocketFilter::keepOnly(int descriptor, char firstByte, qint64 shortest, qint64 longest)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, quint32(shortest) + UdpHeaderSize, 0, 4),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, quint32(longest) + UdpHeaderSize, 3, 0),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, UdpHeaderSize),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, quint32(quint8(firstByte)), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF), // keep the whole datagram
        BPF_STMT(BPF_RET | BPF_K, 0),          // drop it
    };
    return attach(descriptor, SO_ATTACH_FILTER, program, sizeof program / sizeof program[0]);
}

// The program returns the index of the socket in the group, in the order
// they were bound. The network, mixed with the key, goes through the
// finalizer of MurmurHash3 (each bit of it reaches every bit of the hash),
// so that neighbouring networks spread over the sockets whatever the key,
// and no one outside can choose networks that all reach one socket.
bool SocketFilter::steerByNetwork(int descriptor, int prefixLength, int sockets, quint32 key)
{
    const quint32 mask = prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SourceAddress), // in host byte order
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
        BPF_STMT(BPF_ALU | BPF_XOR | BPF_K, key),
        BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, 0x85EBCA6Bu),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 13),
        BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
        BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, 0xC2B2AE35u),
        BPF_STMT(BPF_MISC | BPF_TAX, 0),
        BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 16),
        BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0),
        BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, quint32(sockets)),
        BPF_STMT(BPF_RET | BPF_A, 0),
    };
    return attach(descriptor, SO_ATTACH_REUSEPORT_CBPF, program, sizeof program / sizeof program[0]);
}

#include "SocketFilter.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <vector>

namespace {

// Where a socket filter finds the payload of a UDP datagram: after its 8-byte header.
constexpr quint32 UdpHeaderSize = 8;
// Where a program finds the IPv4 source address: 12 bytes into the IP
// header, reached through the system's offset for the network header, as a
// port's group program sees the datagram from its payload on.
constexpr quint32 SourceAddress = quint32(SKF_NET_OFF) + 12;

// One step of the hash that picks a network's socket.
struct HashStep
{
    enum Kind { XorKey, Multiply, XorShift } kind;
    quint32 value = 0;
};

// MurmurHash3's finalizer, after the key: h ^= h >> 16; h *= 0x85ebca6b;
// h ^= h >> 13; h *= 0xc2b2ae35; h ^= h >> 16.
constexpr HashStep NetworkHash[] = {
    {HashStep::XorKey},
    {HashStep::XorShift, 16},
    {HashStep::Multiply, 0x85EBCA6Bu},
    {HashStep::XorShift, 13},
    {HashStep::Multiply, 0xC2B2AE35u},
    {HashStep::XorShift, 16},
};

quint32 networkMask(int prefixLength)
{
    return prefixLength >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefixLength);
}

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

// Where a network goes: MurmurHash3's finalizer (fmix32) of the network
// mixed with the key, modulo the sockets. Each bit of the network reaches
// every bit of the hash, so that neighbouring networks spread over the
// sockets whatever the key, and no one outside can choose networks that all
// reach one socket; the first shift is what brings the top bits down to
// the low ones that a small modulus reads. Written once, as steps that the
// program and socketOfNetwork() both follow.
bool SocketFilter::steerByNetwork(int descriptor, int prefixLength, int sockets, quint32 key)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, SourceAddress), // in host byte order
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, networkMask(prefixLength)),
    };
    for (const HashStep &step : NetworkHash) {
        switch (step.kind) {
        case HashStep::XorKey:
            program.push_back(BPF_STMT(BPF_ALU | BPF_XOR | BPF_K, key));
            break;
        case HashStep::Multiply:
            program.push_back(BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, step.value));
            break;
        case HashStep::XorShift: // the hash kept in X while A is shifted
            program.push_back(BPF_STMT(BPF_MISC | BPF_TAX, 0));
            program.push_back(BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, step.value));
            program.push_back(BPF_STMT(BPF_ALU | BPF_XOR | BPF_X, 0));
            break;
        }
    }
    program.push_back(BPF_STMT(BPF_ALU | BPF_MOD | BPF_K, quint32(sockets)));
    program.push_back(BPF_STMT(BPF_RET | BPF_A, 0)); // the index of the socket, in the order they were bound
    return attach(descriptor, SO_ATTACH_REUSEPORT_CBPF, program.data(), (unsigned short)(program.size()));
}

int SocketFilter::socketOfNetwork(quint32 address, int prefixLength, int sockets, quint32 key)
{
    quint32 hash = address & networkMask(prefixLength);
    for (const HashStep &step : NetworkHash) {
        switch (step.kind) {
        case HashStep::XorKey:
            hash ^= key;
            break;
        case HashStep::Multiply:
            hash *= step.value;
            break;
        case HashStep::XorShift:
            hash ^= hash >> step.value;
            break;
        }
    }
    return int(hash % quint32(sockets));
}

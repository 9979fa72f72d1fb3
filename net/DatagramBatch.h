#pragma once

#include <QtGlobal>

class ReplyBatch;

#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

// Buffers for reading many datagrams with one system call, so that a
// receive thread keeps up with a sender that floods its socket.
class DatagramBatch
{
public:
    // Room for `count` datagrams of up to `capacity` bytes each; a longer
    // one is cut to capacity bytes.
    DatagramBatch(int count, int capacity);

    enum class Wait { No, ForOne };
    // Reads what is pending, up to size() datagrams; with Wait::ForOne,
    // waits for the first on a blocking socket. Returns how many (0 when
    // none is, or on an error).
    int receive(int descriptor, Wait wait = Wait::No);
    // Sends the replies to a batch with as few system calls as the system
    // needs (sendmmsg), each from its own address, in this batch's headers,
    // which the next receive() sets up again; says in replies which were
    // sent whole. Never waits for room in the socket's buffer.
    void send(int descriptor, ReplyBatch &replies);

    int size() const { return int(m_headers.size()); }
    const char *data(int i) const { return m_buffers.get() + i * m_capacity; }
    qint64 length(int i) const { return m_headers[i].msg_len; }
    // IPv4 sender address in host byte order, and its port.
    quint32 sender(int i) const { return ntohl(m_senders[i].sin_addr.s_addr); }
    quint16 senderPort(int i) const { return ntohs(m_senders[i].sin_port); }
    // The address of this host that the datagram reached, and that a reply
    // leaves from, in host byte order: the one it was sent to, or for one
    // sent to a broadcast or multicast address, the one the system answers
    // the sender from; 0 when the socket does not report it (see
    // enableDestinations()).
    quint32 destination(int i) const;
    // Whether it was sent to a broadcast or multicast address rather than to
    // an address of this host: then every socket bound to the port got it,
    // whatever steers the port's datagrams. False when the socket does not
    // report where datagrams were sent.
    bool reachesEverySocket(int i) const;

    // Asks the system to report each datagram's destination address.
    static void enableDestinations(int descriptor);
    // Sends one datagram to `to` from the local address `from` (IPv4, host
    // byte order); the result of the system's send.
    static qint64 sendFrom(int descriptor, const sockaddr_in &to, quint32 from, const char *data,
                           qint64 size);

private:
    // Room for one IP_PKTINFO control message.
    struct Control
    {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    };
    // What the system reported of the datagram's addresses; zeros when nothing.
    in_pktinfo addresses(int i) const;
    // Has header's datagram leave from the local address from, through control.
    static void leaveFrom(msghdr &header, Control &control, quint32 from);

    qsizetype m_capacity;
    std::unique_ptr<char[]> m_buffers; // not initialised: the system lends pages as datagrams reach them
    std::vector<mmsghdr> m_headers;
    std::vector<iovec> m_vectors;
    std::vector<sockaddr_in> m_senders;
    std::vector<Control> m_controls;
};

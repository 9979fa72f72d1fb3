#include "UdpSocketGroup.h"

#include "DatagramBatch.h"
#include "SocketAddress.h"
#include "SocketFilter.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <random>
#include <system_error>
#include <thread>

namespace {

// Datagrams read by one system call, and replies sent by one.
constexpr int BatchSize = 64;

// A thread a processor on the largest machine one would answer on; each
// costs some 2 MiB of buffers, which the system lends only as far as
// datagrams reach.
constexpr int MostSockets = 256;

// Asked of the system for each socket, so that a burst fits while its
// thread is not scheduled; the system may grant less.
constexpr int ReceiveBufferBytes = 8 * 1024 * 1024;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A blocking socket bound to address and port, sharing the port with
// sockets of this process's user when shared; -1, with the reason in
// *error, when it cannot be had. *boundPort is the port it got.
int bindSocket(quint32 address, quint16 port, bool shared, quint16 *boundPort, QString *error)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        *error = systemError();
        return -1;
    }
    const int on = 1;
    // As the endpoint does: bound before its address is configured, a
    // socket answers once the address comes.
    ::setsockopt(descriptor, IPPROTO_IP, IP_FREEBIND, &on, sizeof on);
    if (shared)
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in local = socketAddress(address, port);
    socklen_t length = sizeof local;
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0
        || ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        *error = systemError();
        ::close(descriptor);
        return -1;
    }
    *boundPort = ntohs(local.sin_port);
    return descriptor;
}

// One socket of the group, with its thread and that thread's buffers.
struct Member
{
    Member(int descriptor, DatagramHandler *handler, int datagramSize, bool takesBroadcasts)
        : descriptor(descriptor)
        , handler(handler)
        , takesBroadcasts(takesBroadcasts)
        // One byte more than is handed over, so that a longer datagram shows as such.
        , batch(BatchSize, datagramSize + 1)
        , replies(BatchSize, datagramSize)
    {
        requests.reserve(BatchSize);
    }
    ~Member() { ::close(descriptor); }

    void run(const std::atomic<bool> &stopping, int datagramSize);

    const int descriptor;
    DatagramHandler *const handler;
    // A datagram sent to a broadcast or multicast address reaches every
    // socket of the group, unsteered: only one socket hands it over, so
    // that it is handled once, and draws on its network's budget in one
    // thread only.
    const bool takesBroadcasts;
    DatagramBatch batch;
    ReplyBatch replies;
    std::vector<Datagram> requests;
    std::thread thread;
    // Written by its thread only, read by any: on a cache line of its own.
    alignas(64) std::atomic<quint64> oversized = 0;
};

// Waits for a batch, hands it over, sends the replies; until close().
void Member::run(const std::atomic<bool> &stopping, int datagramSize)
{
    ::pthread_setname_np(::pthread_self(), "UDP answer");
    for (;;) {
        const int count = batch.receive(descriptor, DatagramBatch::Wait::ForOne);
        if (stopping.load(std::memory_order_acquire))
            return;
        requests.clear();
        for (int i = 0; i < count; ++i) {
            if (!takesBroadcasts && batch.reachesEverySocket(i))
                continue; // another socket's copy is handed over
            if (batch.length(i) > datagramSize)
                oversized.fetch_add(1, std::memory_order_relaxed);
            else
                requests.push_back({batch.data(i), batch.length(i), batch.sender(i), batch.senderPort(i),
                                    batch.destination(i)});
        }
        if (requests.empty())
            continue;
        replies.clear();
        handler->answer(requests, replies);
        if (replies.size() == 0)
            continue;
        batch.send(descriptor, replies);
        handler->sent(replies);
    }
}

} // namespace

struct UdpSocketGroup::Private
{
    explicit Private(const Settings &settings) : settings(settings) {}

    Settings settings;
    std::vector<std::unique_ptr<Member>> members;
    std::atomic<bool> stopping = false;
    quint16 port = 0;
    QString errorString;
    quint64 oversizedBefore = 0; // by the sockets of a group closed since

    bool bindAll(quint32 address, quint16 port, const std::vector<DatagramHandler *> &handlers);
    void stopAll();
};

int UdpSocketGroup::mostHandlers()
{
    return MostSockets;
}

int UdpSocketGroup::defaultHandlers()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (::sched_getaffinity(0, sizeof processors, &processors) != 0)
        return std::clamp(int(std::thread::hardware_concurrency()), 1, MostSockets);
    return std::clamp(CPU_COUNT(&processors), 1, MostSockets);
}

UdpSocketGroup::UdpSocketGroup(const Settings &settings)
    : d(new Private(settings))
{
}

UdpSocketGroup::~UdpSocketGroup()
{
    close();
}

bool UdpSocketGroup::open(const QHostAddress &address, quint16 port, const std::vector<DatagramHandler *> &handlers)
{
    if (isOpen())
        return true;
    d->errorString.clear();
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        d->errorString = QStringLiteral("Not an IPv4 address: %1").arg(address.toString());
        return false;
    }
    if (handlers.empty() || int(handlers.size()) > MostSockets) {
        d->errorString = QStringLiteral("A group has from 1 to %1 sockets").arg(MostSockets);
        return false;
    }
    d->stopping = false;
    // A system short of memory or threads fails the open, as a port taken
    // does: the process goes on, and says why.
    try {
        if (d->bindAll(address.toIPv4Address(), port, handlers)) {
            for (const auto &member : d->members)
                member->thread = std::thread([this, m = member.get()] { m->run(d->stopping, d->settings.datagramSize); });
            return true;
        }
    } catch (const std::bad_alloc &) {
        d->errorString = QStringLiteral("Not enough memory for the buffers of %1 sockets").arg(handlers.size());
    } catch (const std::system_error &error) {
        d->errorString = QStringLiteral("Cannot start a thread for each of %1 sockets: %2")
                             .arg(handlers.size()).arg(QString::fromLocal8Bit(error.code().message()));
    }
    d->stopAll();
    return false;
}

// Binds every socket, each with its junk filter, then steers the networks.
bool UdpSocketGroup::Private::bindAll(quint32 address, quint16 wanted, const std::vector<DatagramHandler *> &handlers)
{
    const bool shared = handlers.size() > 1;
    quint16 bound = wanted;
    if (shared) {
        // Taken alone first, so that a port that one socket or another
        // group holds is refused, as for a single socket, rather than joined.
        const int probe = bindSocket(address, wanted, false, &bound, &errorString);
        if (probe < 0)
            return false;
        ::close(probe);
    }
    for (DatagramHandler *handler : handlers) {
        const int descriptor = bindSocket(address, bound, shared, &bound, &errorString);
        if (descriptor < 0)
            return false;
        members.push_back(std::make_unique<Member>(descriptor, handler, settings.datagramSize, members.empty()));
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);
        DatagramBatch::enableDestinations(descriptor);
        if (settings.longest > 0)
            SocketFilter::keepOnly(descriptor, settings.firstByte, settings.shortest, settings.longest);
    }
    port = bound;
    const quint32 key = std::random_device()();
    if (shared && !SocketFilter::steerByNetwork(members.front()->descriptor, settings.networkPrefix,
                                                int(members.size()), key)) {
        errorString = QStringLiteral("Cannot steer source networks to sockets: %1").arg(systemError());
        return false;
    }
    return true;
}

void UdpSocketGroup::close()
{
    if (!isOpen())
        return;
    d->oversizedBefore = oversizedCount();
    d->stopAll();
}

// Ends the threads started, and closes every socket.
void UdpSocketGroup::Private::stopAll()
{
    stopping.store(true, std::memory_order_release);
    // Wakes a thread that waits for a datagram: its read returns at once.
    for (const auto &member : members)
        ::shutdown(member->descriptor, SHUT_RD);
    for (const auto &member : members) {
        if (member->thread.joinable())
            member->thread.join();
    }
    members.clear();
    port = 0;
}

bool UdpSocketGroup::isOpen() const
{
    return !d->members.empty();
}

quint16 UdpSocketGroup::localPort() const
{
    return d->port;
}

QString UdpSocketGroup::errorString() const
{
    return d->errorString;
}

quint64 UdpSocketGroup::oversizedCount() const
{
    quint64 total = d->oversizedBefore;
    for (const auto &member : d->members)
        total += member->oversized.load(std::memory_order_relaxed);
    return total;
}

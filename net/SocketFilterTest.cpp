#include "SocketAddress.h"
#include "SocketFilter.h"

#include <QTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

namespace {

// A UDP socket bound to address and port, sharing the port when shared; -1 when it cannot be had.
int boundSocket(quint32 address, quint16 port, bool shared)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (shared)
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    const sockaddr_in local = socketAddress(address, port);
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

quint16 portOf(int descriptor)
{
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &length);
    return ntohs(local.sin_port);
}

// Sockets closed as the test ends, however it ends.
struct Descriptors : std::vector<int>
{
    ~Descriptors()
    {
        for (const int descriptor : *this)
            ::close(descriptor);
    }
};

constexpr quint32 Loopback = 0x7F000001; // 127.0.0.1

} // namespace

class SocketFilterTest : public QObject
{
    Q_OBJECT

private slots:
    void networksOneBitApartSpread_data();
    void networksOneBitApartSpread();
    void theSystemSteersAsTheHashSays_data();
    void theSystemSteersAsTheHashSays();
};

void SocketFilterTest::networksOneBitApartSpread_data()
{
    QTest::addColumn<int>("bit");
    QTest::addColumn<int>("sockets");
    for (const int sockets : {2, 3, 4}) {
        for (int bit = 0; bit < 32; ++bit)
            QTest::addRow("bit %d, %d sockets", bit, sockets) << bit << sockets;
    }
}

// Two networks that differ in one bit, any bit, reach different sockets
// about as often as two networks picked at random do, for any key: none of
// the address's bits is left out of the choice.
void SocketFilterTest::networksOneBitApartSpread()
{
    QFETCH(int, bit);
    QFETCH(int, sockets);
    std::mt19937 random(20270103u + quint32(bit)); // the same draws every run
    constexpr int Pairs = 512;
    int apart = 0;
    for (int i = 0; i < Pairs; ++i) {
        const quint32 network = random();
        const quint32 key = random();
        const quint32 neighbour = network ^ (1u << bit);
        apart += SocketFilter::socketOfNetwork(network, 32, sockets, key)
                 != SocketFilter::socketOfNetwork(neighbour, 32, sockets, key);
    }
    // At random, (sockets - 1) / sockets of the pairs are apart: at least half of that.
    const int expected = Pairs * (sockets - 1) / sockets;
    QVERIFY2(apart > expected / 2, qPrintable(u"%1 of %2 pairs apart"_qs.arg(apart).arg(Pairs)));
}

void SocketFilterTest::theSystemSteersAsTheHashSays_data()
{
    QTest::addColumn<int>("prefix");
    QTest::addColumn<int>("sockets");
    QTest::newRow("/32, 3 sockets") << 32 << 3;
    QTest::newRow("/24, 4 sockets") << 24 << 4;
}

// The program the system runs hands each client's datagram to the socket
// that socketOfNetwork() names.
void SocketFilterTest::theSystemSteersAsTheHashSays()
{
    QFETCH(int, prefix);
    QFETCH(int, sockets);
    const quint32 key = 0x5EED1234u;
    Descriptors group;
    group.push_back(boundSocket(Loopback, 0, true));
    QVERIFY(group.front() >= 0);
    const quint16 port = portOf(group.front());
    while (int(group.size()) < sockets) {
        group.push_back(boundSocket(Loopback, port, true));
        QVERIFY(group.back() >= 0);
    }
    if (!SocketFilter::steerByNetwork(group.front(), prefix, sockets, key))
        QSKIP("The system does not steer a port's sockets by a program");

    // Clients on 127.0.<network>.<host>: 24 of them, 8 networks of /24.
    constexpr int Clients = 24;
    Descriptors clients;
    const sockaddr_in to = socketAddress(Loopback, port);
    for (int i = 0; i < Clients; ++i) {
        const quint32 address = 0x7F000000u | quint32(i / 3 + 1) << 8 | quint32(i % 3 + 1);
        clients.push_back(boundSocket(address, 0, false));
        QVERIFY(clients.back() >= 0);
        QCOMPARE(::sendto(clients.back(), "1", 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to), 1);
    }

    std::vector<pollfd> waiting;
    for (const int descriptor : group)
        waiting.push_back({descriptor, POLLIN, 0});
    int received = 0;
    while (received < Clients && ::poll(waiting.data(), waiting.size(), 5000) > 0) {
        for (int i = 0; i < sockets; ++i) {
            sockaddr_in sender{};
            socklen_t length = sizeof sender;
            char byte;
            while (::recvfrom(group[std::size_t(i)], &byte, 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sender),
                              &length) == 1) {
                const quint32 from = ntohl(sender.sin_addr.s_addr);
                QCOMPARE(i, SocketFilter::socketOfNetwork(from, prefix, sockets, key));
                ++received;
                length = sizeof sender;
            }
        }
    }
    QCOMPARE(received, Clients);
}

QTEST_APPLESS_MAIN(SocketFilterTest)

#include "SocketFilterTest.moc"

#include "UdpEndpoint.h"
#include "UdpSocketGroup.h"

#include <QNetworkDatagram>
#include <QSet>
#include <QTest>
#include <QUdpSocket>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// Sockets in a group where the system steers a port's sockets, else the one.
const int Sockets = std::min(4, UdpSocketGroup::mostHandlers());

// Answers every request with "re: " and its bytes, and notes who asked.
// Touched on its socket's thread only, and read by the test once the group
// is closed.
class EchoHandler : public DatagramHandler
{
public:
    void answer(std::span<const Datagram> requests, ReplyBatch &replies) override
    {
        for (const Datagram &request : requests) {
            senders.append(request.sender);
            replies.add(request, "re: " + std::string(request.data, std::size_t(request.size)));
        }
    }
    void sent(const ReplyBatch &replies) override
    {
        for (int i = 0; i < replies.size(); ++i)
            replies.at(i).sent ? ++repliesSent : ++repliesFailed;
    }

    QList<quint32> senders;
    int repliesSent = 0;
    int repliesFailed = 0;
};

// A group of handlers, opened on 0.0.0.0 and port (0: one of the system's choice).
struct Group
{
    explicit Group(int sockets, UdpSocketGroup::Settings settings = {}, quint16 port = 0) : group(settings)
    {
        handlers.resize(std::size_t(sockets));
        std::vector<DatagramHandler *> each;
        for (auto &handler : handlers)
            each.push_back((handler = std::make_unique<EchoHandler>()).get());
        opened = group.open(QHostAddress::AnyIPv4, port, each);
    }

    int answered() const
    {
        int total = 0;
        for (const auto &handler : handlers)
            total += handler->repliesSent;
        return total;
    }

    UdpSocketGroup group;
    std::vector<std::unique_ptr<EchoHandler>> handlers;
    bool opened = false;
};

// A client socket on a loopback address of its own.
std::unique_ptr<QUdpSocket> clientAt(const QString &address)
{
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress(address), 0))
        return nullptr;
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    return socket;
}

// Reads what comes to client until it has `count` datagrams or nothing comes for 5 s.
QList<QNetworkDatagram> receive(QUdpSocket &client, int count)
{
    QList<QNetworkDatagram> received;
    while (received.size() < count) {
        if (!client.hasPendingDatagrams() && !client.waitForReadyRead(5000))
            break;
        while (client.hasPendingDatagrams())
            received.append(client.receiveDatagram());
    }
    return received;
}

} // namespace

class UdpSocketGroupTest : public QObject
{
    Q_OBJECT

private slots:
    void eachNetworkReachesOneSocket_data();
    void eachNetworkReachesOneSocket();
    void junkIsDroppedBeforeAnyHandler();
    void aFloodIsAnsweredOnceAtMost();
    void aBroadcastIsHandledOnce_data();
    void aBroadcastIsHandledOnce();
    void aPortTakenIsRefused_data();
    void aPortTakenIsRefused();
    void aSystemShortOfMemoryFailsTheOpen_data();
    void aSystemShortOfMemoryFailsTheOpen();
};

void UdpSocketGroupTest::eachNetworkReachesOneSocket_data()
{
    QTest::addColumn<int>("prefix");
    QTest::addColumn<QStringList>("clients");
    QStringList by24, by32, by16;
    for (int network = 0; network < 16; ++network) {
        for (int host = 1; host <= 3; ++host) {
            by24 << u"127.0.%1.%2"_qs.arg(network).arg(host);
            by16 << u"127.%1.%2.1"_qs.arg(network + 1).arg(host * 7);
        }
        by32 << u"127.0.0.%1"_qs.arg(network + 1);
    }
    QTest::newRow("/24, 16 networks of 3 hosts") << 24 << by24;
    QTest::newRow("/16, 16 networks of 3 hosts") << 16 << by16;
    QTest::newRow("/32, 16 hosts") << 32 << by32;
}

// Every request is answered once, from the address it was sent to, and
// every request of a network reaches the same socket's handler, while the
// networks spread over the sockets.
void UdpSocketGroupTest::eachNetworkReachesOneSocket()
{
    QFETCH(int, prefix);
    QFETCH(QStringList, clients);
    UdpSocketGroup::Settings settings;
    settings.networkPrefix = prefix;
    Group group(Sockets, settings);
    QVERIFY2(group.opened, qPrintable(group.group.errorString()));
    constexpr int Requests = 4; // a client, from one port, to three of this host's addresses
    std::vector<std::unique_ptr<QUdpSocket>> sockets;
    for (const QString &address : clients) {
        sockets.push_back(clientAt(address));
        QVERIFY2(sockets.back(), qPrintable(address));
        for (int i = 0; i < Requests; ++i) {
#if KESTRANO_BATCHED_UDP
            const QHostAddress to(u"127.0.0.%1"_qs.arg(1 + i % 3));
#else
            const QHostAddress to(QHostAddress::LocalHost); // only the batched reads learn where a datagram went
#endif
            sockets.back()->writeDatagram("1 " + QByteArray::number(i) + ' ' + to.toString().toLatin1(), to,
                                          group.group.localPort());
        }
    }
    for (const auto &socket : sockets) {
        const QList<QNetworkDatagram> replies = receive(*socket, Requests);
        QSet<QByteArray> seen;
        for (const QNetworkDatagram &reply : replies) {
            QVERIFY2(reply.data().endsWith(' ' + reply.senderAddress().toString().toLatin1()), reply.data());
            QCOMPARE(reply.senderPort(), int(group.group.localPort()));
            seen.insert(reply.data());
        }
        QCOMPARE(seen.size(), Requests);
        QCOMPARE(replies.size(), Requests);
    }
    group.group.close(); // the handlers are not called again, and may be read
    const quint32 mask = prefix == 32 ? ~0u : ~(~0u >> prefix);
    std::map<quint32, QSet<int>> socketsOfNetwork;
    QSet<int> socketsUsed;
    for (int i = 0; i < int(group.handlers.size()); ++i) {
        for (const quint32 sender : group.handlers[std::size_t(i)]->senders) {
            socketsOfNetwork[sender & mask].insert(i);
            socketsUsed.insert(i);
        }
    }
    QCOMPARE(int(socketsOfNetwork.size()), 16);
    for (const auto &[network, socketsOfOne] : socketsOfNetwork)
        QVERIFY2(socketsOfOne.size() == 1, qPrintable(QHostAddress(network).toString()));
    QCOMPARE(group.answered(), int(clients.size()) * Requests);
    if (Sockets > 1)
        QVERIFY(socketsUsed.size() > 1);
}

// What cannot be a request never reaches a handler where the system drops
// it; a datagram longer than a handler takes is dropped and counted.
void UdpSocketGroupTest::junkIsDroppedBeforeAnyHandler()
{
    UdpSocketGroup::Settings settings;
    settings.datagramSize = 50;
    settings.firstByte = '1';
    settings.shortest = 3;
    settings.longest = 100;
    Group group(Sockets, settings);
    QVERIFY2(group.opened, qPrintable(group.group.errorString()));
    auto client = clientAt(u"127.0.0.1"_qs);
    const QList<QByteArray> junk{"junk", "1", QByteArray(200, '1'), QByteArray(80, '1')};
    for (const QByteArray &datagram : junk)
        client->writeDatagram(datagram, QHostAddress::LocalHost, group.group.localPort());
    client->writeDatagram("1ok", QHostAddress::LocalHost, group.group.localPort());

    // Loopback keeps the order, and a network reaches one socket: the last
    // datagram is read after the others.
    const QList<QByteArray> expected = [] {
#if KESTRANO_BATCHED_UDP
        return QList<QByteArray>{"re: 1ok"};
#else
        return QList<QByteArray>{"re: junk", "re: 1", "re: 1ok"};
#endif
    }();
    const QList<QNetworkDatagram> replies = receive(*client, int(expected.size()));
    QList<QByteArray> answered;
    for (const QNetworkDatagram &reply : replies)
        answered.append(reply.data());
    QCOMPARE(answered, expected);
    group.group.close();
#if KESTRANO_BATCHED_UDP
    QCOMPARE(group.group.oversizedCount(), quint64(1)); // the 200 bytes never came: the system dropped them
#else
    QCOMPARE(group.group.oversizedCount(), quint64(2));
#endif
}

// Four networks send as fast as they can without reading: no request is
// answered twice, no reply answers something not asked, the group answers
// a request after the flood, and it closes while the flood lasts.
void UdpSocketGroupTest::aFloodIsAnsweredOnceAtMost()
{
    Group group(Sockets);
    QVERIFY2(group.opened, qPrintable(group.group.errorString()));
    constexpr int Flood = 5000;
    std::vector<std::unique_ptr<QUdpSocket>> clients;
    for (int network = 0; network < 4; ++network) {
        clients.push_back(clientAt(u"127.0.%1.9"_qs.arg(network)));
        QVERIFY(clients.back());
    }
    for (int i = 0; i < Flood; ++i) {
        for (const auto &client : clients)
            client->writeDatagram("1 " + QByteArray::number(i), QHostAddress::LocalHost, group.group.localPort());
    }
    for (const auto &client : clients) {
        QSet<QByteArray> seen;
        client->writeDatagram("1 after", QHostAddress::LocalHost, group.group.localPort());
        bool after = false;
        while (!after && (client->hasPendingDatagrams() || client->waitForReadyRead(5000))) {
            const QByteArray reply = client->receiveDatagram().data();
            QVERIFY2(!seen.contains(reply), reply.constData());
            seen.insert(reply);
            after = reply == "re: 1 after";
            if (!after) {
                bool number = false;
                QVERIFY2(reply.startsWith("re: 1 ") && reply.mid(6).toInt(&number) < Flood && number, reply);
            }
        }
        QVERIFY(after);
    }
    for (int i = 0; i < Flood; ++i)
        clients.front()->writeDatagram("1 " + QByteArray::number(i), QHostAddress::LocalHost, group.group.localPort());
    group.group.close();
    QVERIFY(!group.group.isOpen());
    for (const auto &handler : group.handlers)
        QCOMPARE(handler->repliesSent + handler->repliesFailed, int(handler->senders.size()));
}

void UdpSocketGroupTest::aBroadcastIsHandledOnce_data()
{
    QTest::addColumn<int>("sockets");
    QTest::newRow("one socket") << 1;
    QTest::newRow("a group") << Sockets;
}

// A datagram sent to the broadcast address reaches every socket of the
// port, unsteered: it is handled once, by the first socket, as by a group
// of one, and answered from this host's own address, as no reply can
// leave from a broadcast address.
void UdpSocketGroupTest::aBroadcastIsHandledOnce()
{
    QFETCH(int, sockets);
    Group group(sockets);
    QVERIFY2(group.opened, qPrintable(group.group.errorString()));
    auto broadcaster = clientAt(u"127.0.0.200"_qs); // a socket of Qt's may broadcast
    QVERIFY(broadcaster);
    const QHostAddress everyone(u"127.255.255.255"_qs);
    constexpr int Broadcasts = 10;
    for (int i = 0; i < Broadcasts; ++i) {
        if (broadcaster->writeDatagram("1 to all " + QByteArray::number(i), everyone, group.group.localPort()) < 0)
            QSKIP(qPrintable(u"The system refuses a broadcast on loopback: "_qs + broadcaster->errorString()));
    }
    const QList<QNetworkDatagram> replies = receive(*broadcaster, Broadcasts);
    for (const QNetworkDatagram &reply : replies) {
        QVERIFY2(reply.senderAddress() != everyone, reply.data());
        QCOMPARE(reply.senderPort(), int(group.group.localPort()));
    }
    QCOMPARE(replies.size(), Broadcasts);

    // Each socket's copies of the broadcasts came before anything sent
    // later: once every socket has handled a later request, every copy has
    // been read. 64 networks leave a socket of 4 without one once in some
    // 25 million runs.
    std::vector<std::unique_ptr<QUdpSocket>> later;
    for (int host = 1; host <= 64; ++host) {
        later.push_back(clientAt(u"127.0.2.%1"_qs.arg(host)));
        QVERIFY(later.back());
        later.back()->writeDatagram("1 later", QHostAddress::LocalHost, group.group.localPort());
    }
    for (const auto &client : later)
        QCOMPARE(receive(*client, 1).size(), 1);
    group.group.close();
    const quint32 broadcasterAddress = QHostAddress(u"127.0.0.200"_qs).toIPv4Address();
    for (int i = 0; i < sockets; ++i) {
        const QList<quint32> &senders = group.handlers[std::size_t(i)]->senders;
        QVERIFY2(senders.size() > senders.count(broadcasterAddress), qPrintable(u"socket %1"_qs.arg(i)));
        QCOMPARE(senders.count(broadcasterAddress), i == 0 ? Broadcasts : 0);
    }
}

void UdpSocketGroupTest::aPortTakenIsRefused_data()
{
    QTest::addColumn<int>("first");  // sockets of the group on the port first; 0: a plain socket
    QTest::addColumn<int>("second"); // sockets of the group after it
    QTest::newRow("a group after a group") << Sockets << Sockets;
    QTest::newRow("one socket after a group") << Sockets << 1;
    QTest::newRow("a group after a plain socket") << 0 << Sockets;
}

// As for one socket: a second master on the port fails to start, rather
// than taking a share of its requests.
void UdpSocketGroupTest::aPortTakenIsRefused()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QUdpSocket plain;
    std::unique_ptr<Group> before;
    quint16 port = 0;
    if (first == 0) {
        QVERIFY(plain.bind(QHostAddress::AnyIPv4, 0));
        port = plain.localPort();
    } else {
        before = std::make_unique<Group>(first);
        QVERIFY(before->opened);
        port = before->group.localPort();
    }
    Group after(second, {}, port);
    QVERIFY(!after.opened);
    QVERIFY(!after.group.errorString().isEmpty());
    QVERIFY(!after.group.isOpen());
}

void UdpSocketGroupTest::aSystemShortOfMemoryFailsTheOpen_data()
{
    // Room left in the address space for 16 sockets, whose buffers take
    // some 2 MiB each and whose threads' stacks 8 MiB each.
    QTest::addColumn<long>("roomMiB");
    QTest::newRow("no room for the buffers") << 8L;
    QTest::newRow("room for the buffers, not every thread") << 48L;
}

// A system that cannot give the sockets' buffers or threads (many sockets
// under a unit's memory limit) fails the open with its reason, as a port
// taken does, rather than ending the process; threads started are ended.
// In a child of the test, as the limit is the whole process's.
void UdpSocketGroupTest::aSystemShortOfMemoryFailsTheOpen()
{
#if KESTRANO_SANITIZED
    QSKIP("the sanitizers end a process whose allocation fails, where the system's allocator reports it");
#endif
    if (UdpSocketGroup::mostHandlers() < 16)
        QSKIP("a group of one socket has no threads of its own here");
    QFETCH(long, roomMiB);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        long pages = 0;
        std::FILE *statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1)
            ::_exit(3);
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(roomMiB) * 1024 * 1024;
        const rlimit limit{room, room};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        Group group(16);
        const bool failedCleanly = !group.opened && !group.group.isOpen() && !group.group.errorString().isEmpty();
        ::_exit(failedCleanly ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("the child ended on signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(UdpSocketGroupTest)
#include "UdpSocketGroupTest.moc"

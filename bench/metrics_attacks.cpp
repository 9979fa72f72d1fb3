// What kestrano-master's metrics port costs the master under attack: its
// resident memory at rest and during each attack, side by side, the
// descriptors it holds, and the log lines the attack made it write.
//
//   metrics_attacks      runs a master on 127.0.0.1 and prints the table
//
// - a 300 MiB body: POST /metrics announcing 300 MiB, then sending it;
// - pipelined scrapes never read: GET /metrics written on 4 connections
//   until the system takes no more (27 MB at most), the answers left unread;
// - 1,063 idle connections, more than a unit's 1,024 descriptors; SIGHUP
//   meanwhile, whose reload must still open the list; and the time the
//   first idle ones take to be closed (the 10 s idle bound);
// - 2,000 requests asking for a web socket, one connection each.

#include "ProcessStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int IdleConnections = 1063;

// The master, its log read as it comes.
struct Master
{
    QProcess process;
    QByteArray log;
    quint16 metricsPort = 0;

    void read() { log += process.readAllStandardError(); }
    qint64 rssKiB() { return processStatusKiB("VmRSS", process.processId()); }
    int openFds() const
    {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(process.processId()))
                       .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    }
};

// A connection to port, from 127.0.0.1 or from 127.0.0.`from`.
int connectTo(quint16 port, bool blocking = true, int from = 1)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + quint32(from));
    ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    if (!blocking)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Writes what it can of text, over and over, until `total` bytes went or the
// system takes nothing for a second; the bytes written.
qint64 pour(int fd, const QByteArray &text, qint64 total)
{
    qint64 sent = 0;
    QElapsedTimer stuck;
    stuck.start();
    while (sent < total && stuck.elapsed() < 1000) {
        const ssize_t n = ::send(fd, text.constData(), size_t(std::min<qint64>(text.size(), total - sent)),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            stuck.restart();
        } else if (n < 0 && errno != EAGAIN) {
            break; // the master closed it
        } else {
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, 50);
        }
    }
    return sent;
}

struct Row
{
    const char *name;
    qint64 rssKiB;
    qint64 peakKiB;
    int fds;
    int logLines;
    QString note;
};

// Runs attack while sampling the master's RSS every 20 ms.
Row attack(Master &master, const char *name, const std::function<QString()> &attack)
{
    master.read();
    const qsizetype logBefore = master.log.count('\n');
    qint64 peak = master.rssKiB();
    std::atomic<bool> running = true;
    std::atomic<qint64> sampled = 0;
    const qint64 pid = master.process.processId();
    std::thread sampler([&] {
        while (running) {
            sampled = std::max<qint64>(sampled, processStatusKiB("VmRSS", pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const QString note = attack();
    const int fds = master.openFds();
    const qint64 now = master.rssKiB();
    running = false;
    sampler.join();
    master.process.waitForReadyRead(200);
    master.read();
    return {name, now, std::max(peak, qint64(sampled)), fds, int(master.log.count('\n') - logBefore), note};
}

QString bigBody(quint16 port)
{
    const int fd = connectTo(port);
    const QByteArray head = "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 314572800\r\n\r\n";
    ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
    const qint64 sent = pour(fd, QByteArray(1 << 16, 'x'), 300LL << 20);
    char answer[64] = {};
    ::recv(fd, answer, sizeof answer - 1, MSG_DONTWAIT);
    ::close(fd);
    return QStringLiteral("%1 KiB of the body taken; answer %2").arg(sent >> 10)
        .arg(QString::fromLatin1(answer).section(u'\r', 0, 0));
}

QString pipelined(quint16 port)
{
    QByteArray gets;
    for (int i = 0; i < 1000; ++i)
        gets += "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    qint64 sent = 0;
    std::vector<int> fds;
    for (int i = 0; i < 4; ++i) {
        fds.push_back(connectTo(port));
        sent += pour(fds.back(), gets, 27'000'000 / 4);
    }
    for (int fd : fds)
        ::close(fd);
    return QStringLiteral("%1 KiB of requests taken before the system took no more").arg(sent >> 10);
}

QString idle(Master &master)
{
    // From 250 addresses, so that the bound on all, not the one on each, is what holds.
    std::vector<int> fds;
    for (int i = 0; i < IdleConnections; ++i) {
        const int fd = connectTo(master.metricsPort, false, 2 + i % 250);
        if (fd >= 0)
            fds.push_back(fd);
    }
    // A reload meanwhile must still open the list.
    master.read();
    const qsizetype loads = master.log.count("loaded ");
    ::kill(pid_t(master.process.processId()), SIGHUP);
    QElapsedTimer clock;
    clock.start();
    while (master.log.count("loaded ") == loads && clock.elapsed() < 10000) {
        master.process.waitForReadyRead(100);
        master.read();
    }
    const bool reloaded = master.log.count("loaded ") > loads;
    const int fdsHeld = master.openFds();
    // Those taken in are closed when idle for 10 s; those over the bound
    // wait in the system's queue meanwhile.
    char byte;
    qint64 firstClosedMs = -1;
    while (firstClosedMs < 0 && clock.elapsed() < 20000) {
        for (int fd : fds) {
            if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
                firstClosedMs = clock.elapsed();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int fd : fds)
        ::close(fd);
    return QStringLiteral("%1 connected; reload on SIGHUP %2; master held %3 descriptors; the first closed %4 s after they connected")
        .arg(fds.size()).arg(reloaded ? "taken" : "NOT taken").arg(fdsHeld).arg(double(firstClosedMs) / 1000, 0, 'f', 1);
}

QString websockets(quint16 port)
{
    const QByteArray upgrade = "GET /metrics HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    int answered = 0;
    char buffer[4096];
    for (int i = 0; i < 2000; ++i) {
        const int fd = connectTo(port);
        if (fd < 0)
            continue;
        ::send(fd, upgrade.constData(), size_t(upgrade.size()), MSG_NOSIGNAL);
        if (::recv(fd, buffer, sizeof buffer, 0) > 0)
            ++answered;
        ::close(fd);
    }
    return QStringLiteral("%1 of 2000 answered").arg(answered);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The attacker needs more descriptors than the master may have.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    QTemporaryFile list;
    list.open();
    for (int n = 1; n <= 1000; ++n)
        list.write(QStringLiteral("10.0.%1.%2:27015\n").arg(n / 256).arg(n % 256).toLatin1());
    list.flush();

    Master master;
    master.process.setReadChannel(QProcess::StandardError);
    // As the unit runs it: 1,024 descriptors.
    master.process.setChildProcessModifier([] {
        rlimit unit{1024, 1024};
        ::setrlimit(RLIMIT_NOFILE, &unit);
    });
    master.process.start(QStringLiteral(KESTRANO_MASTER),
                         {list.fileName(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:0")});
    static const QRegularExpression served(QStringLiteral("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics"));
    while (!served.match(QString::fromLatin1(master.log)).hasMatch() && master.process.waitForReadyRead(10000))
        master.read();
    master.metricsPort = served.match(QString::fromLatin1(master.log)).captured(1).toUShort();
    if (master.metricsPort == 0) {
        std::fprintf(stderr, "metrics_attacks: the master did not start\n%s", master.log.constData());
        return 1;
    }
    while (!master.log.contains("serving ") && master.process.waitForReadyRead(10000))
        master.read();

    std::vector<Row> rows;
    rows.push_back(attack(master, "at rest", [] { return QString(); }));
    rows.push_back(attack(master, "300 MiB body", [&] { return bigBody(master.metricsPort); }));
    rows.push_back(attack(master, "pipelined GETs never read", [&] { return pipelined(master.metricsPort); }));
    rows.push_back(attack(master, "1,063 idle connections", [&] { return idle(master); }));
    rows.push_back(attack(master, "2,000 Upgrade: websocket", [&] { return websockets(master.metricsPort); }));

    std::printf("| case                       | RSS KiB after | peak KiB | vs rest | master fds | log lines | what happened\n");
    std::printf("|----------------------------|---------------|----------|---------|------------|-----------|--------------\n");
    for (const Row &row : rows) {
        std::printf("| %-26s | %13lld | %8lld | %6.2fx | %10d | %9d | %s\n", row.name, row.rssKiB, row.peakKiB,
                    double(row.peakKiB) / double(rows.front().rssKiB), row.fds, row.logLines, qPrintable(row.note));
    }
    std::printf("\nlog lines written during the attacks:\n");
    master.read();
    for (const QByteArray &line : master.log.split('\n')) {
        if (line.contains("metrics:"))
            std::printf("  %s\n", line.constData());
    }
    ::kill(pid_t(master.process.processId()), SIGTERM);
    master.process.waitForFinished(10000);
    return 0;
}

// The reply bytes a second kestrano-master sends under a spoofed flood: one
// request a second from each of the 65,536 /24 networks of 127/8, every
// source a different network, as a flood would spread over every slot of the
// budget table. With no ceiling (--max-send 1000G) and with the default
// (10M), each in a fresh master, the cases taking turns, so that a busy
// machine weighs on both alike. Loopback only; each case lasts SECONDS.
//
//   spoofed_flood [SECONDS [ROUNDS]]    prints the table (default 3 s, 3 rounds)
//
// The replies go to addresses where nothing listens, as to a victim's; the
// bytes are the master's own count: its answers, each a page of 231 servers.

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int Networks = 65536;
constexpr int Batch = 64;
constexpr std::size_t ReplyBytes = 6 + 231 * 6; // a full page at the default --page

// A request from 127.a.b.1 to port, for n = a * 256 + b: one socket, each
// datagram's source set by IP_PKTINFO, as a spoofing sender writes it.
class SpoofedFlood
{
public:
    SpoofedFlood(quint16 port, std::chrono::seconds lasting)
    {
        m_thread = std::thread([this, port, lasting] { flood(port, lasting); });
    }
    ~SpoofedFlood() { m_thread.join(); }
    bool finished() const { return m_finished; }
    std::uint64_t sent() const { return m_sent; }

private:
    void flood(quint16 port, std::chrono::seconds lasting)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        static const char request[] = "1\xFF" "0.0.0.0:0\0"; // and the empty filter's terminator
        iovec vector{const_cast<char *>(request), 13};
        struct Control
        {
            alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
        };
        std::vector<Control> controls(Batch);
        std::vector<mmsghdr> batch(Batch);
        // Where each datagram's source address goes; found once, since the
        // control block's first header is always there.
        std::vector<unsigned char *> sources(Batch);
        for (int i = 0; i < Batch; ++i) {
            batch[i].msg_hdr = {&to, sizeof to, &vector, 1, controls[i].bytes, sizeof controls[i].bytes, 0};
            cmsghdr *header = CMSG_FIRSTHDR(&batch[i].msg_hdr);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            sources[i] = CMSG_DATA(header);
        }
        // Each network once a second, the requests of a second spread over it.
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t n = 0;; n += Batch) {
            const auto due = start + std::chrono::microseconds(n * 1'000'000 / Networks);
            if (due - start >= lasting)
                break;
            std::this_thread::sleep_until(due);
            for (int i = 0; i < Batch; ++i) {
                const auto network = std::uint32_t((n + std::uint64_t(i)) % Networks);
                in_pktinfo info{};
                info.ipi_spec_dst.s_addr = htonl(0x7f000001u | network << 8);
                std::memcpy(sources[i], &info, sizeof info);
            }
            const int sent = ::sendmmsg(fd, batch.data(), Batch, 0);
            m_sent += std::uint64_t(std::max(sent, 0));
        }
        ::close(fd);
        m_finished = true;
    }

    std::atomic<bool> m_finished = false;
    std::atomic<std::uint64_t> m_sent = 0;
    std::thread m_thread;
};

struct Figures
{
    double replyBytesPerSecond = 0;
    double requestsPerSecond = 0;
    QString summary;
};

// A fresh master, flooded for `lasting`; what it answered, a second.
Figures floodMaster(const QString &list, const QStringList &options, std::chrono::seconds lasting)
{
    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    master.start(QStringLiteral(KESTRANO_MASTER), QStringList{list, QStringLiteral("--listen"),
                                                              QStringLiteral("127.0.0.1:0")} + options);
    QString log;
    const QRegularExpression serving(QStringLiteral("serving .* on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    while (!(match = serving.match(log)).hasMatch() && master.waitForReadyRead(10000))
        log += QString::fromLocal8Bit(master.readAllStandardError());
    if (!match.hasMatch()) {
        std::fprintf(stderr, "spoofed_flood: kestrano-master did not start: %s\n", qPrintable(log));
        std::exit(1);
    }
    std::uint64_t sent = 0;
    {
        SpoofedFlood flood(quint16(match.captured(1).toUInt()), lasting);
        // Read as it comes, so that the log never fills the pipe and holds the master up.
        while (!flood.finished()) {
            if (master.waitForReadyRead(100))
                log += QString::fromLocal8Bit(master.readAllStandardError());
        }
        sent = flood.sent();
    }
    master.terminate();
    master.waitForFinished(10000);
    log += QString::fromLocal8Bit(master.readAllStandardError());
    const QRegularExpression answered(QStringLiteral("kestrano-master: (answered (\\d+) requests.*)"));
    const QRegularExpressionMatch summary = answered.match(log);
    const double seconds = double(lasting.count());
    return {summary.captured(2).toDouble() * ReplyBytes / seconds, double(sent) / seconds, summary.captured(1)};
}

struct Spread
{
    double median, least, most;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const auto lasting = std::chrono::seconds(std::clamp(argc > 1 ? QByteArray(argv[1]).toInt() : 3, 1, 30));
    const int rounds = std::clamp(argc > 2 ? QByteArray(argv[2]).toInt() : 3, 1, 10);

    QTemporaryFile list;
    list.open();
    for (int i = 0; i < 1000; ++i)
        list.write(QStringLiteral("198.51.%1.%2:27015\n").arg(100 + i / 250).arg(i % 250 + 1).toLatin1());
    list.flush();

    const QStringList cases[] = {{QStringLiteral("--max-send"), QStringLiteral("1000G")}, {}};
    const char *names[] = {"no ceiling (--max-send 1000G)", "--max-send 10M (the default)"};
    std::vector<double> bytes[2];
    std::vector<double> requests[2];
    for (int round = 0; round < rounds; ++round) {
        for (int c = 0; c < 2; ++c) {
            const Figures figures = floodMaster(list.fileName(), cases[c], lasting);
            bytes[c].push_back(figures.replyBytesPerSecond);
            requests[c].push_back(figures.requestsPerSecond);
            std::printf("round %d, %s: %.1f MB/s of replies, %.0f requests/s sent\n  %s\n", round + 1, names[c],
                        figures.replyBytesPerSecond / 1e6, figures.requestsPerSecond, qPrintable(figures.summary));
        }
    }
    std::printf("\n%d networks of 127/8 each asking once a second for %lld s; %d rounds, the cases taking turns.\n"
                "A reply is %zu bytes; a request 13.\n\n",
                Networks, static_cast<long long>(lasting.count()), rounds, ReplyBytes);
    std::printf("| %-30s | %16s | %18s | %16s |\n", "case", "reply MB/s, median", "least - most", "requests/s sent");
    std::printf("|%s|%s|%s|%s|\n", "--------------------------------", "--------------------",
                "--------------------", "------------------");
    for (int c = 0; c < 2; ++c) {
        const Spread b = spreadOf(bytes[c]);
        const Spread r = spreadOf(requests[c]);
        std::printf("| %-30s | %18.1f | %8.1f - %7.1f | %16.0f |\n", names[c], b.median / 1e6, b.least / 1e6,
                    b.most / 1e6, r.median);
    }
    return 0;
}

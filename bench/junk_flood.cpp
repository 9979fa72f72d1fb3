// How the UDP endpoint and kestrano-master hold up while two other
// addresses flood them with one-byte junk, each figure next to the same
// measurement without the flood, in one run.
//
//   junk_flood [SAMPLES [REPEATS]]    prints the tables (default 200 samples
//                                      a case, the master's cases 5 times)
//
// - send(): how long TIdUDPServer::send() takes while its receive thread
//   drains the flood (target: the slowest within 5 ms).
// - master answer: the round trip of a well-behaved client's request to
//   kestrano-master on 127.0.0.1, quiet and flooded in turn, REPEATS times
//   (target: the median of the flooded slowest over the quiet slowest at
//   most 5x, and no request unanswered).

#include "TIdUDPServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryFile>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Two threads, each sending one-byte datagrams from an address of its own
// to the port, 64 a system call, until stopped.
class JunkFlood
{
public:
    explicit JunkFlood(quint16 port)
    {
        for (const char *from : {"127.0.0.2", "127.0.0.3"})
            m_threads.emplace_back([this, port, from] { flood(from, port); });
    }
    ~JunkFlood()
    {
        m_running = false;
        for (std::thread &thread : m_threads)
            thread.join();
    }

private:
    void flood(const char *from, quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        char junk = 'x';
        iovec vector{&junk, 1};
        std::vector<mmsghdr> batch(64);
        for (mmsghdr &message : batch)
            message.msg_hdr = {&to, sizeof to, &vector, 1, nullptr, 0, 0};
        while (m_running)
            ::sendmmsg(fd, batch.data(), unsigned(batch.size()), 0);
        ::close(fd);
    }

    std::atomic<bool> m_running = true;
    std::vector<std::thread> m_threads;
};

struct Figures
{
    double medianMs = 0;
    double slowestMs = 0;
    int missing = 0;
};

// Runs sample() `count` times, 2 ms apart; each returns milliseconds, or a
// negative number when it got no answer.
Figures measure(int count, const std::function<double()> &sample)
{
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < count; ++i) {
        const double ms = sample();
        if (ms < 0)
            ++figures.missing;
        else
            times.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (times.empty())
        return figures;
    std::sort(times.begin(), times.end());
    figures.medianMs = times[times.size() / 2];
    figures.slowestMs = times.back();
    return figures;
}

Figures measureSends(int count, bool flooded)
{
    TIdUDPServer endpoint;
    endpoint.setQueueLimit(1024 * 1024);
    endpoint.open();
    QUdpSocket peer;
    peer.bind(QHostAddress::LocalHost, 0);
    const QByteArray request("1\xFF" "0.0.0.0:0\0\0", 13);
    std::unique_ptr<JunkFlood> flood;
    if (flooded) {
        flood = std::make_unique<JunkFlood>(endpoint.localPort());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return measure(count, [&] {
        QElapsedTimer clock;
        clock.start();
        const bool sent = endpoint.send(QHostAddress(QHostAddress::LocalHost), peer.localPort(), request);
        const double ms = clock.nsecsElapsed() / 1e6;
        while (peer.hasPendingDatagrams())
            peer.receiveDatagram();
        return sent ? ms : -1.0;
    });
}

Figures measureAnswers(quint16 port, int count, bool flooded)
{
    std::unique_ptr<JunkFlood> flood;
    if (flooded) {
        flood = std::make_unique<JunkFlood>(port);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    QUdpSocket client;
    client.bind(QHostAddress::LocalHost, 0);
    const QByteArray request("1\x07" "0.0.0.0:0\0\0", 13);
    return measure(count, [&] {
        QElapsedTimer clock;
        clock.start();
        client.writeDatagram(request, QHostAddress::LocalHost, port);
        if (!client.waitForReadyRead(2000))
            return -1.0;
        client.receiveDatagram();
        return clock.nsecsElapsed() / 1e6;
    });
}

void printRow(const char *name, const Figures &figures, double baseMs)
{
    std::printf("| %-32s | %9.3f | %9.3f | %7.2fx | %9d |\n", name, figures.medianMs, figures.slowestMs,
                figures.slowestMs / baseMs, figures.missing);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int samples = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int repeats = std::max(1, argc > 2 ? QByteArray(argv[2]).toInt() : 5);

    const Figures quietSends = measureSends(samples, false);
    const Figures floodedSends = measureSends(samples, true);

    QTemporaryFile list;
    list.open();
    for (int i = 0; i < 300; ++i)
        list.write(QStringLiteral("198.51.100.%1:27015 region=7 map=harbor\n").arg(i % 250).toLatin1());
    list.flush();
    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    const quint16 port = 27000 + quint16(::getpid() % 1000);
    master.start(QStringLiteral(KESTRANO_MASTER), {list.fileName(), QStringLiteral("--listen"),
                                                   QStringLiteral("127.0.0.1:%1").arg(port),
                                                   QStringLiteral("--rate"), QStringLiteral("1000000")});
    if (!master.waitForReadyRead(10000)) {
        std::fprintf(stderr, "junk_flood: kestrano-master did not start\n");
        return 1;
    }
    std::vector<std::pair<Figures, Figures>> answers; // quiet, flooded
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const Figures quiet = measureAnswers(port, samples, false);
        answers.emplace_back(quiet, measureAnswers(port, samples, true));
    }
    master.terminate();
    master.waitForFinished();
    const QByteArray summary = master.readAllStandardError().trimmed();

    std::printf("%d samples a case, flooded by two threads sending one-byte junk from 127.0.0.2 and "
                "127.0.0.3.\n%s\n\n", samples, summary.constData());
    std::printf("| %-32s | %9s | %9s | %8s | %7s |\n", "case", "median ms", "slowest", "vs quiet", "no answer");
    std::printf("|%s|%s|%s|%s|%s|\n", "----------------------------------", "-----------", "-----------",
                "----------", "-----------");
    printRow("send(), quiet", quietSends, quietSends.medianMs);
    printRow("send(), two junk flooders", floodedSends, quietSends.medianMs);
    const auto &[quietAnswers, floodedAnswers] = answers.front();
    printRow("master answer, quiet", quietAnswers, quietAnswers.medianMs);
    printRow("master answer, two junk flooders", floodedAnswers, quietAnswers.medianMs);

    // The target's figure: the flooded slowest over the quiet slowest, each repetition measured in turn.
    std::printf("\n| repetition | quiet slowest ms | flooded slowest ms | flooded vs quiet | no answer |\n"
                "|------------|------------------|--------------------|------------------|-----------|\n");
    std::vector<double> ratios;
    int unanswered = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto &[quiet, flooded] = answers[i];
        ratios.push_back(flooded.slowestMs / quiet.slowestMs);
        unanswered += quiet.missing + flooded.missing;
        std::printf("| %10zu | %16.3f | %18.3f | %15.2fx | %9d |\n", i + 1, quiet.slowestMs, flooded.slowestMs,
                    ratios.back(), quiet.missing + flooded.missing);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("\nmedian of %d: the flooded slowest is %.2fx the quiet slowest; %d requests unanswered\n",
                repeats, ratios[ratios.size() / 2], unanswered);
    return 0;
}

// kestrano-master side by side with a bare responder, in one run, on
// 127.0.0.1 only:
// - memory: what it holds serving lists of 1 and 4 million made-up servers,
//   its peaks at start and during a reload, and after three reloads (as
//   master_list_cost measures it), with its default threads;
// - CPU time an answered request costs the master (--threads 1) and
//   bare_responder, which answers the master's own replies, captured
//   beforehand, with recvmmsg and sendmmsg: with one request in flight, and
//   with 16 in flight on 4 sockets; the two in turns, round after round,
//   and the ratio of each round;
// - requests a second the master answers with --threads 1 and --threads 2
//   (and 4), 64 in flight from 16 networks, in turns.
// Every reply is compared with the capture: a page that differs is counted.
// Given another master (today's main, built apart), the pages are captured
// from it, and its CPU time is measured in the same turns.
//
//   master_side_by_side [--rounds N] [--sizes N,N,...] [--servers N] [--requests N] [--seconds S] [OTHER_MASTER]

#include "MasterListCost.h"
#include "ProcessStatus.h"
#include "Request.h"
#include "ServerEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace {

using namespace masterbench;

struct Settings
{
    int rounds = 5;
    std::vector<int> sizes{1000000, 4000000};
    int servers = 1000000;  // the list the requests are answered from
    int requests = 20000;   // a round of one mode, one target
    double seconds = 1.0;   // a round of requests a second
    QString other;          // another build's master, "before"
};

Settings parseArguments(const QStringList &arguments)
{
    Settings settings;
    for (int i = 1; i < arguments.size(); i += 2) {
        const QString &name = arguments[i];
        const QString value = arguments.value(i + 1);
        if (!name.startsWith(u'-')) {
            settings.other = name;
            --i;
        } else if (name == QStringLiteral("--rounds"))
            settings.rounds = std::max(value.toInt(), 1);
        else if (name == QStringLiteral("--sizes")) {
            settings.sizes.clear();
            for (const QString &size : value.split(u',', Qt::SkipEmptyParts))
                settings.sizes.push_back(size.toInt());
        } else if (name == QStringLiteral("--servers"))
            settings.servers = value.toInt();
        else if (name == QStringLiteral("--requests"))
            settings.requests = std::max(value.toInt(), 100);
        else if (name == QStringLiteral("--seconds"))
            settings.seconds = std::clamp(value.toDouble(), 0.1, 30.0);
    }
    return settings;
}

// Nanoseconds all of a process's threads have run, from the system's schedstat.
double cpuNs(qint64 pid)
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble();
    }
    return total;
}

// A request and the reply the master sent for it.
struct Exchange
{
    std::string request;
    std::string reply;
};

// A client socket on a loopback address of its own, asking port.
class Client
{
public:
    Client(quint32 address, quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(address);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
        m_to.sin_family = AF_INET;
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_to.sin_port = htons(port);
        timeval wait{0, 200000}; // a reply lost is asked again after this
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client() { ::close(m_fd); }
    void send(const std::string &datagram)
    {
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&m_to), sizeof m_to);
    }
    // The next reply; empty when none came in time.
    std::string receive()
    {
        char buffer[kestrano::MaxDatagramSize];
        const auto size = ::recv(m_fd, buffer, sizeof buffer, 0);
        return size > 0 ? std::string(buffer, std::size_t(size)) : std::string();
    }

private:
    int m_fd = -1;
    sockaddr_in m_to{};
};

// What a load gave: replies, and those that differ from the capture.
struct Load
{
    std::uint64_t answered = 0;
    std::uint64_t differing = 0;
};

// Asks port through `sockets` clients on networks of their own, each
// keeping inFlight requests out, until `requests` are answered in all or
// the clock says stop; a reply is matched with the oldest request out.
Load load(quint16 port, const std::vector<Exchange> &exchanges, int sockets, int inFlight, std::uint64_t requests,
          double seconds)
{
    std::atomic<std::uint64_t> answered = 0, differing = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int s = 0; s < sockets; ++s) {
        threads.emplace_back([&, s] {
            Client client(0x7F000001u + (quint32(s + 1) << 8), port); // 127.0.N.1: a /24 each
            std::deque<std::size_t> out;
            std::size_t next = std::size_t(s) * 7919;
            const auto ask = [&] {
                out.push_back(next++ % exchanges.size());
                client.send(exchanges[out.back()].request);
            };
            while (answered.load(std::memory_order_relaxed) < requests && std::chrono::steady_clock::now() < end) {
                while (int(out.size()) < inFlight)
                    ask();
                const std::string reply = client.receive();
                if (reply.empty()) {
                    out.clear(); // lost: the next round asks afresh
                    continue;
                }
                differing += reply != exchanges[out.front()].reply;
                out.pop_front();
                ++answered;
            }
            while (!out.empty() && !client.receive().empty())
                out.pop_front(); // the last replies, uncounted, so that none reaches the next load
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return {answered.load(), differing.load()};
}

// A process that answers on a port of 127.0.0.1: a master, or the bare responder.
struct Target
{
    qint64 pid = 0;
    quint16 port = 0;
};

// The CPU time an answered request cost target, and its replies that differ.
std::pair<double, std::uint64_t> cpuPerAnswer(const Target &target, const std::vector<Exchange> &exchanges,
                                              int sockets, int inFlight, int requests)
{
    const double before = cpuNs(target.pid);
    const Load done = load(target.port, exchanges, sockets, inFlight, std::uint64_t(requests), 120);
    return {(cpuNs(target.pid) - before) / double(std::max<std::uint64_t>(done.answered, 1)), done.differing};
}

quint16 servingPort(const QString &line)
{
    static const QRegularExpression port(QStringLiteral(" on [0-9.]+:(\\d+)"));
    return quint16(port.match(line).captured(1).toUInt());
}

// Asks the master for every kind of filter after every seed, and keeps its replies.
std::vector<Exchange> capture(quint16 port, const std::vector<kestrano::ServerEntry> &seeds)
{
    const std::pair<std::uint8_t, kestrano::QueryFilters> kinds[] = {
        {kestrano::AllRegions, {}},
        {3, {.secure = true}},
        {kestrano::AllRegions, {.map = "windswept_causeway"}},
        {kestrano::AllRegions, {.whitelisted = true}},
        {kestrano::AllRegions, {.secure = true, .linuxOnly = true, .notFull = true}},
        {2, {.map = "quarry", .noPlayers = true}},
        {kestrano::AllRegions, {.secure = true, .linuxOnly = true, .notEmpty = true, .notFull = true, .whitelisted = true}},
    };
    std::vector<Exchange> exchanges;
    Client client(0x7F000001u, port);
    for (const kestrano::ServerEntry &seed : seeds) {
        for (const auto &[region, filters] : kinds) {
            Exchange exchange{kestrano::buildRequest(region, kestrano::filterText(filters), kestrano::entryText(seed)), {}};
            for (int attempt = 0; attempt < 5 && exchange.reply.empty(); ++attempt) {
                client.send(exchange.request);
                exchange.reply = client.receive();
            }
            if (!exchange.reply.empty())
                exchanges.push_back(std::move(exchange));
        }
    }
    return exchanges;
}

void writeCapture(const QString &path, const std::vector<Exchange> &exchanges)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    for (const Exchange &exchange : exchanges) {
        for (const std::string *bytes : {&exchange.request, &exchange.reply}) {
            const std::uint32_t size = std::uint32_t(bytes->size());
            file.write(reinterpret_cast<const char *>(&size), sizeof size);
            file.write(bytes->data(), qint64(size));
        }
    }
}

// Measures each of count targets once a round, in turns, the first
// changing from round to round, so that all meet the same moments of a
// shared machine; the figures of each target, round by round.
template <typename Measure>
std::vector<std::vector<double>> inTurns(int rounds, std::size_t count, Measure measure)
{
    std::vector<std::vector<double>> figures(count, std::vector<double>(std::size_t(rounds)));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t t = 0; t < count; ++t) {
            const std::size_t which = (t + std::size_t(round)) % count;
            figures[which][std::size_t(round)] = measure(which);
        }
    }
    return figures;
}

// Figures over those of a base, round by round.
std::vector<double> over(const std::vector<double> &figures, const std::vector<double> &base)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < figures.size(); ++round)
        ratios.push_back(figures[round] / base[round]);
    return ratios;
}

void printMemory(const Settings &settings, QTemporaryDir &folder)
{
    if (settings.sizes.empty())
        return;
    std::printf("memory with the default threads, RSS from /proc/PID/status; peaks over what it holds serving\n\n"
                "| servers | serving, B a server | start peak | reload peak, worst of 3 | after 3 reloads | load ms |\n"
                "|---------|---------------------|------------|-------------------------|-----------------|---------|\n");
    for (const int count : settings.sizes) {
        const QString list = folder.filePath(QStringLiteral("memory-%1.txt").arg(count));
        writeList(list, count);
        const Memory m = measure(QStringLiteral(KESTRANO_MASTER), list, count, 0);
        std::printf("| %d | %.1f | %.2fx | %.2fx | %.2fx | %s |\n", count, m.servingBytes, m.startPeak, m.reloadPeak,
                    m.afterReloads, qPrintable(spread(m.loadMs, "%.0f")));
        std::fflush(stdout);
        QFile::remove(list);
    }
}

// A master or the bare responder, as the tables name it.
struct Named
{
    const char *name;
    Target target;
};

// The targets in turns; each master's cost over the bare responder's (the
// last target) round by round.
void printCpu(const Settings &settings, const std::vector<Named> &targets, const std::vector<Exchange> &exchanges)
{
    struct Mode
    {
        const char *name;
        int sockets;
        int inFlight;
    };
    const Mode modes[] = {{"1 in flight", 1, 1}, {"16 in flight on 4 sockets", 4, 4}};
    std::printf("\nCPU time an answered request costs (all threads, schedstat), %zu captured pages of seven kinds of "
                "filter, %d requests a round, %d rounds in turns; median (least to most)\n\n"
                "| case | target | us an answer | over bare | pages differing |\n"
                "|------|--------|--------------|-----------|-----------------|\n",
                exchanges.size(), settings.requests, settings.rounds);
    const std::size_t bare = targets.size() - 1;
    for (const Mode &mode : modes) {
        std::vector<std::uint64_t> differing(targets.size());
        const auto cost = inTurns(settings.rounds, targets.size(), [&](std::size_t which) {
            const auto [ns, differ] = cpuPerAnswer(targets[which].target, exchanges, mode.sockets, mode.inFlight,
                                                   settings.requests);
            differing[which] += differ;
            return ns / 1000;
        });
        for (std::size_t t = 0; t < targets.size(); ++t)
            std::printf("| %s | %s | %s | %s | %llu |\n", mode.name, targets[t].name,
                        qPrintable(spread(cost[t], "%.2f")),
                        t == bare ? "" : qPrintable(spread(over(cost[t], cost[bare]), "%.2fx")),
                        static_cast<unsigned long long>(differing[t]));
        std::fflush(stdout);
    }
}

void printRate(const Settings &settings, const QString &list, const std::vector<Exchange> &exchanges)
{
    const int threadCounts[] = {1, 2, 4};
    std::vector<std::unique_ptr<MasterRun>> runs;
    std::vector<Target> masters;
    for (const int threads : threadCounts) {
        runs.push_back(std::make_unique<MasterRun>(QStringLiteral(KESTRANO_MASTER),
                                                   masterArguments(list, 0)
                                                       + QStringList{QStringLiteral("--threads"),
                                                                     QString::number(threads)}));
        masters.push_back({runs.back()->pid(), servingPort(runs.back()->waitFor(QStringLiteral(": serving ")))});
    }
    std::printf("\nrequests a second, 64 in flight from 16 networks (16 sockets, 4 each), %.1f s a round, %d rounds "
                "in turns; median (least to most)\n\n| threads | requests a second | over --threads 1 | pages differing |\n"
                "|---------|-------------------|------------------|-----------------|\n",
                settings.seconds, settings.rounds);
    std::vector<std::uint64_t> differing(masters.size());
    const auto rates = inTurns(settings.rounds, masters.size(), [&](std::size_t which) {
        const Load done = load(masters[which].port, exchanges, 16, 4, ~0ull, settings.seconds);
        differing[which] += done.differing;
        return double(done.answered) / settings.seconds;
    });
    for (std::size_t t = 0; t < masters.size(); ++t)
        std::printf("| %d | %s | %s | %llu |\n", threadCounts[t], qPrintable(spread(rates[t], "%.0f")),
                    qPrintable(spread(over(rates[t], rates[0]), "%.2fx")), static_cast<unsigned long long>(differing[t]));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Settings settings = parseArguments(application.arguments());
    QTemporaryDir folder;
    std::printf("kestrano-master %s side by side with %s%s%s, on %u processors\n\n", KESTRANO_MASTER,
                BARE_RESPONDER, settings.other.isEmpty() ? "" : " and, before, ", qPrintable(settings.other),
                std::thread::hardware_concurrency());
    printMemory(settings, folder);

    const QString list = folder.filePath(QStringLiteral("answers.txt"));
    const std::vector<kestrano::ServerEntry> seeds = writeList(list, settings.servers);
    const QStringList oneThread{QStringLiteral("--threads"), QStringLiteral("1")};
    MasterRun masterRun(QStringLiteral(KESTRANO_MASTER), masterArguments(list, 0) + oneThread);
    std::vector<Named> targets{{"now, --threads 1", {masterRun.pid(),
                                                     servingPort(masterRun.waitFor(QStringLiteral(": serving ")))}}};
    // The build before takes no --threads: it has one thread that answers.
    std::unique_ptr<MasterRun> otherRun;
    if (!settings.other.isEmpty()) {
        otherRun = std::make_unique<MasterRun>(settings.other, masterArguments(list, 0));
        targets.push_back({"before", {otherRun->pid(), servingPort(otherRun->waitFor(QStringLiteral(": serving ")))}});
    }
    // The pages of the build before, when there is one: every page now is to be the same.
    const std::vector<Exchange> exchanges = capture(targets.back().target.port, seeds);
    const QString captured = folder.filePath(QStringLiteral("capture"));
    writeCapture(captured, exchanges);
    QProcess bareProcess;
    bareProcess.start(QStringLiteral(BARE_RESPONDER), {captured});
    bareProcess.waitForReadyRead(10000);
    targets.push_back({"bare", {bareProcess.processId(),
                                quint16(QString::fromLatin1(bareProcess.readLine()).section(u' ', 1).trimmed().toUInt())}});
    const bool started = std::all_of(targets.begin(), targets.end(), [](const Named &t) { return t.target.port != 0; });
    if (!started || exchanges.empty()) {
        std::fprintf(stderr, "master_side_by_side: a master or the bare responder did not start\n");
        return 1;
    }
    printCpu(settings, targets, exchanges);
    bareProcess.kill();
    bareProcess.waitForFinished();
    printRate(settings, list, exchanges);
    return 0;
}

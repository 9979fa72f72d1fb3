// kestrano-master on a list of a million servers, against a bare responder
// that answers each page from a table made beforehand (the floor), in one run:
// a whole crawl, single requests with a range of filters, requests a second
// at the head and the tail of the list, and the list's load time and peak
// memory. The floor is a thread of this process; requests a second are also
// counted against the same floor in a process of its own, as the master is.
//
//   master_index [SERVERS]    prints the table (default 1,000,000 servers)

#include "LoopbackResponder.h"
#include "ProcessStatus.h"
#include "Reply.h"
#include "ServerIndex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <unordered_map>

namespace {

constexpr std::size_t PageSize = 231;
const char *const Maps[] = {"harbor", "old_mill", "canyon2", "rail_yard", "ember_peak", "piazza", "quarry"};

// A made-up list: addresses spread over 10.0.0.0/8, one in a thousand on
// the rare map "lighthouse".
std::vector<kestrano::ServerRecord> madeUpServers(int count)
{
    std::mt19937 random(1102);
    std::vector<kestrano::ServerRecord> servers{std::size_t(count)};
    for (int i = 0; i < count; ++i) {
        kestrano::ServerRecord &server = servers[std::size_t(i)];
        const std::uint32_t address = 0x0A000000u | (std::uint32_t(random()) & 0xFFFFFF);
        server.entry = {{10, std::uint8_t(address >> 16), std::uint8_t(address >> 8), std::uint8_t(address)},
                        std::uint16_t(27015 + random() % 4)};
        server.region = std::uint8_t(random() % 8);
        server.secure = random() % 2;
        server.linuxOnly = random() % 3 == 0;
        server.whitelisted = random() % 10 == 0;
        server.maxPlayers = int(8 + random() % 25);
        server.players = int(random() % std::uint32_t(server.maxPlayers + 1));
        server.map = random() % 1000 == 0 ? "lighthouse" : Maps[random() % 7];
    }
    return servers;
}

QByteArray listText(const std::vector<kestrano::ServerRecord> &servers)
{
    QByteArray text;
    text.reserve(qsizetype(servers.size()) * 80);
    for (const kestrano::ServerRecord &s : servers) {
        text += QByteArray::fromStdString(kestrano::entryText(s.entry));
        text += " region=" + QByteArray::number(s.region) + " secure=" + QByteArray::number(s.secure)
            + " linux=" + QByteArray::number(s.linuxOnly) + " whitelisted=" + QByteArray::number(s.whitelisted)
            + " players=" + QByteArray::number(s.players) + " max=" + QByteArray::number(s.maxPlayers)
            + " map=" + QByteArray::fromStdString(s.map) + '\n';
    }
    return text;
}

std::string request(const kestrano::MasterRequest &r)
{
    return kestrano::buildRequest(r.region, kestrano::filterText(r.filters), kestrano::entryText(r.seed));
}

// A client that asks and waits for the answer, one request at a time.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_to.sin_port = htons(port);
        timeval wait{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client() { ::close(m_fd); }

    std::string ask(const std::string &datagram)
    {
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&m_to), sizeof m_to);
        char buffer[kestrano::MaxDatagramSize];
        const auto size = ::recv(m_fd, buffer, sizeof buffer, 0);
        return size > 0 ? std::string(buffer, std::size_t(size)) : std::string();
    }

    // Pages through the whole list; how many pages, or -1 when one was lost.
    int crawl()
    {
        kestrano::MasterRequest next;
        for (int pages = 1;; ++pages) {
            const std::string page = ask(request(next));
            const std::size_t count = kestrano::replyEntryCount(page);
            if (count == 0)
                return -1;
            const kestrano::ServerEntry last = kestrano::replyEntry(page, count - 1);
            if (last.isZero())
                return pages;
            next.seed = last;
        }
    }

    // Microseconds one ask takes.
    double askUs(const std::string &datagram)
    {
        QElapsedTimer clock;
        clock.start();
        ask(datagram);
        return double(clock.nsecsElapsed()) / 1e3;
    }

    // Requests answered within ms milliseconds, one at a time.
    int answeredWithin(const std::string &datagram, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        int answered = 0;
        while (clock.elapsed() < ms)
            answered += !ask(datagram).empty();
        return answered;
    }

private:
    int m_fd = -1;
    sockaddr_in m_to{};
};

// The floor's pages, by seed text: what a master with nothing to compute would send.
std::unordered_map<std::string, std::string> pagesBySeed(const kestrano::ServerIndex &index)
{
    std::unordered_map<std::string, std::string> pages;
    kestrano::MasterRequest next;
    for (;;) {
        const std::string page = index.replyPage(next, PageSize);
        pages.emplace(kestrano::entryText(next.seed), page);
        const kestrano::ServerEntry last = kestrano::replyEntry(page, kestrano::replyEntryCount(page) - 1);
        if (last.isZero())
            return pages;
        next.seed = last;
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median microseconds a request takes of each responder, asked in turn, so
// that both meet the same moments of a shared, noisy machine.
std::pair<double, double> interleavedMedianUs(Client &a, const std::string &toA, Client &b, const std::string &toB,
                                              int times)
{
    std::vector<double> aUs, bUs;
    for (int i = 0; i < times; ++i) {
        aUs.push_back(a.askUs(toA));
        bUs.push_back(b.askUs(toB));
    }
    return {median(aUs), median(bUs)};
}

// Requests each responder answers in a second, counted in turns of 100 ms.
std::pair<int, int> interleavedPerSecond(Client &a, const std::string &toA, Client &b, const std::string &toB)
{
    int aCount = 0, bCount = 0;
    for (int turn = 0; turn < 10; ++turn) {
        aCount += a.answeredWithin(toA, 100);
        bCount += b.answeredWithin(toB, 100);
    }
    return {aCount, bCount};
}

kestrano::MasterRequest filtered(std::uint8_t region, const std::function<void(kestrano::QueryFilters &)> &set)
{
    kestrano::MasterRequest r;
    r.region = region;
    set(r.filters);
    return r;
}

// The floor's answer: the page for the request's seed, or the first page
// for a request it has no page for.
LoopbackResponder::Answer tableAnswer(const std::unordered_map<std::string, std::string> &table)
{
    return [&table](std::string_view request, std::string &reply) {
        const auto found = table.find(std::string(request.data() + 2));
        reply = found != table.end() ? found->second : table.begin()->second;
    };
}

// The floor as a process of its own: says its port on standard output and
// answers until standard input closes.
int serveBare(int count)
{
    const auto table = pagesBySeed(kestrano::ServerIndex(madeUpServers(count)));
    LoopbackResponder bare(tableAnswer(table));
    std::printf("%u\n", bare.port());
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    if (argc > 2 && QByteArray(argv[2]) == "--bare")
        return serveBare(count);
    QCoreApplication application(argc, argv);
    const std::vector<kestrano::ServerRecord> servers = madeUpServers(count);
    QTemporaryFile list;
    list.open();
    list.write(listText(servers));
    list.flush();
    const kestrano::ServerIndex index(servers);

    QProcess master;
    master.setReadChannel(QProcess::StandardError);
    const quint16 port = 28000 + quint16(::getpid() % 1000);
    QElapsedTimer loading;
    loading.start();
    master.start(QStringLiteral(KESTRANO_MASTER),
                 {list.fileName(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                  QStringLiteral("--rate"), QStringLiteral("1000000000"), QStringLiteral("--page"),
                  QString::number(PageSize)});
    if (!master.waitForReadyRead(120000)) {
        std::fprintf(stderr, "master_index: kestrano-master did not start\n");
        return 1;
    }
    const qint64 loadMs = loading.elapsed();
    const qint64 peak = processStatusKiB("VmHWM", master.processId());
    const qint64 resident = processStatusKiB("VmRSS", master.processId());

    // The floor: answers a request by looking its seed up in a table of pages.
    const std::unordered_map<std::string, std::string> table = pagesBySeed(index);
    LoopbackResponder bare(tableAnswer(table));
    Client toMaster(port);
    Client toBare(bare.port());
    QProcess bareProcess;
    bareProcess.start(QCoreApplication::applicationFilePath(),
                      {QString::number(count), QStringLiteral("--bare")});
    if (!bareProcess.waitForReadyRead(120000)) {
        std::fprintf(stderr, "master_index: the bare responder's process did not start\n");
        return 1;
    }
    Client toBareProcess(quint16(bareProcess.readLine().trimmed().toUInt()));

    // Three crawls of each, in turn; the median of each.
    int pages = 0, barePages = 0;
    std::vector<double> crawlMs, bareCrawlMs;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        pages = toMaster.crawl();
        crawlMs.push_back(double(clock.restart()));
        barePages = toBare.crawl();
        bareCrawlMs.push_back(double(clock.elapsed()));
    }

    const std::string first = request({});
    const std::pair<const char *, kestrano::MasterRequest> filters[] = {
        {"no filter", {}},
        {"a map no server runs", filtered(kestrano::AllRegions, [](auto &f) { f.map = "nowhere"; })},
        {"a rare map", filtered(kestrano::AllRegions, [](auto &f) { f.map = "LIGHTHOUSE"; })},
        {"region 7, whitelisted", filtered(7, [](auto &f) { f.whitelisted = true; })},
        {"secure, linux, not full", filtered(kestrano::AllRegions, [](auto &f) { f.secure = f.linuxOnly = f.notFull = true; })},
        {"region 2, empty, map", filtered(2, [](auto &f) { f.noPlayers = true; f.map = "quarry"; })},
        {"every flag", filtered(5, [](auto &f) { f.secure = f.linuxOnly = f.notEmpty = f.notFull = f.whitelisted = true; })},
    };

    std::printf("kestrano-master with %d made-up servers (%zu after duplicates), pages of %zu, in one run;\n"
                "each ratio is of the two figures beside it, measured in turns\n\n",
                count, index.size(), PageSize);
    std::printf("| %-40s | %12s | %12s | %8s |\n", "case", "master", "bare", "ratio");
    std::printf("|------------------------------------------|--------------|--------------|----------|\n");
    const double crawl = median(crawlMs), bareCrawl = median(bareCrawlMs);
    std::printf("| %-40s | %9.0f ms | %9.0f ms | %7.2fx |\n", qPrintable(QStringLiteral("crawl, %1 pages").arg(pages)),
                crawl, bareCrawl, crawl / bareCrawl);
    double worstRatio = 0;
    for (const auto &[name, r] : filters) {
        // The bare responder answers the first page to any request it has no page for.
        const auto [us, bareUs] = interleavedMedianUs(toMaster, request(r), toBare, first, 300);
        worstRatio = std::max(worstRatio, us / bareUs);
        std::printf("| %-40s | %9.1f us | %9.1f us | %7.2fx |\n", qPrintable(QStringLiteral("one request: %1").arg(name)),
                    us, bareUs, us / bareUs);
    }
    // The tenth server from the end of the list, in the index's order.
    std::vector<kestrano::ServerEntry> entries;
    for (const kestrano::ServerRecord &server : servers)
        entries.push_back(server.entry);
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    kestrano::MasterRequest tail;
    tail.seed = entries[entries.size() - 10];
    const auto [headRate, bareRate] = interleavedPerSecond(toMaster, first, toBare, first);
    std::printf("| %-40s | %12d | %12d | %7.2fx |\n", "requests a second, head of the list", headRate, bareRate,
                double(headRate) / double(bareRate));
    const auto [tailRate, bareTailRate] = interleavedPerSecond(toMaster, request(tail), toBare, first);
    std::printf("| %-40s | %12d | %12d | %7.2fx |\n", "requests a second, tail of the list", tailRate, bareTailRate,
                double(tailRate) / double(bareTailRate));
    const auto [ownRate, bareOwnRate] = interleavedPerSecond(toMaster, first, toBareProcess, first);
    std::printf("| %-40s | %12d | %12d | %7.2fx |\n", "the head, bare in a process of its own", ownRate, bareOwnRate,
                double(ownRate) / double(bareOwnRate));
    std::printf("\nslowest request against the bare responder: %.2fx; crawl pages %d (bare %d)\n", worstRatio, pages,
                barePages);
    std::printf("load: %lld ms from start to serving, peak resident %.1f MiB, resident once serving %.1f MiB\n",
                loadMs, peak / 1024.0, resident / 1024.0);

    master.terminate();
    master.waitForFinished();
    bareProcess.closeWriteChannel();
    bareProcess.waitForFinished();
    return 0;
}

// What a list costs kestrano-master, this build against another (today's
// main, built apart) in one run, the two taking turns: the memory it holds
// serving lists of 1, 2 and 4 million made-up servers, its peaks at start and
// during a reload, what it holds after three reloads, how long a load takes,
// and the user instructions a page of each kind of filter costs (callgrind,
// in replyPage and what it calls).
//
//   master_list_cost [--rounds N] [--sizes N,N,...] [--pages-on N] [OTHER_MASTER]
//
// Without OTHER_MASTER only this build is measured. --pages-on gives the
// servers of the list the pages are counted on (default 1,000,000; 0: none).

#include "MasterListCost.h"
#include "ProcessStatus.h"
#include "Request.h"
#include "ServerEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

namespace {

using namespace masterbench;

// A client that asks and waits for each answer.
class Client
{
public:
    explicit Client(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_to.sin_family = AF_INET;
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_to.sin_port = htons(port);
        timeval wait{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client() { ::close(m_fd); }
    bool ask(const std::string &datagram)
    {
        ::sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&m_to), sizeof m_to);
        char buffer[kestrano::MaxDatagramSize];
        return ::recv(m_fd, buffer, sizeof buffer, 0) > 0;
    }

private:
    int m_fd = -1;
    sockaddr_in m_to{};
};

// The seven kinds of filter a page is counted for.
struct FilterKind
{
    const char *name;
    std::uint8_t region;
    kestrano::QueryFilters filters;
};

const FilterKind Kinds[] = {
    {"no filter", kestrano::AllRegions, {}},
    {"region 3, secure", 3, {.secure = true}},
    {"a map only", kestrano::AllRegions, {.map = "windswept_causeway"}},
    {"whitelisted", kestrano::AllRegions, {.whitelisted = true}},
    {"secure, linux, not full", kestrano::AllRegions, {.secure = true, .linuxOnly = true, .notFull = true}},
    {"region 2, no players, map", 2, {.map = "quarry", .noPlayers = true}},
    {"five flags", kestrano::AllRegions,
     {.secure = true, .linuxOnly = true, .notEmpty = true, .notFull = true, .whitelisted = true}},
};

// Tells callgrind what to do in the process, quietly.
void callgrindControl(const QString &what, qint64 pid)
{
    QProcess control;
    control.setStandardOutputFile(QProcess::nullDevice());
    control.setStandardErrorFile(QProcess::nullDevice());
    control.start(QStringLiteral("callgrind_control"), {what, QString::number(pid)});
    control.waitForFinished();
}

// What callgrind counted since the last dump, from the dump it writes now:
// the instructions of the whole process, and those of replyPage and what it calls.
std::pair<double, double> dumpedInstructions(qint64 pid, const QString &folder)
{
    callgrindControl(QStringLiteral("--dump"), pid);
    const QFileInfoList dumps = QDir(folder).entryInfoList({QStringLiteral("cg.out.*")}, QDir::Files, QDir::Time);
    QProcess annotate;
    annotate.start(QStringLiteral("callgrind_annotate"), {QStringLiteral("--inclusive=yes"), dumps.value(0).filePath()});
    annotate.waitForFinished(120000);
    double total = 0, page = 0;
    static const QRegularExpression figure(QStringLiteral("^\\s*([0-9,]+) "));
    for (const QString &line : QString::fromUtf8(annotate.readAllStandardOutput()).split(u'\n')) {
        const QRegularExpressionMatch match = figure.match(line);
        const double count = match.hasMatch() ? match.captured(1).remove(u',').toDouble() : 0;
        if (line.contains(QStringLiteral("PROGRAM TOTALS")))
            total = count;
        else if (page == 0 && line.contains(QStringLiteral(":kestrano::ServerIndex::replyPage")))
            page = count;
    }
    return {total, page};
}

// User instructions a page of each kind costs the master, and a whole
// answer, over pages asked after seeds spread over the list.
std::vector<std::pair<double, double>> pageInstructions(const QString &master, const QString &list,
                                                        const std::vector<kestrano::ServerEntry> &seeds, quint16 port)
{
    QTemporaryDir folder;
    MasterRun run(QStringLiteral("valgrind"),
                  QStringList{QStringLiteral("--tool=callgrind"), QStringLiteral("--instr-atstart=no"),
                              QStringLiteral("--callgrind-out-file=%1/cg.out").arg(folder.path()), master}
                      + masterArguments(list, port));
    if (run.waitFor(QStringLiteral(": serving ")).isEmpty())
        return {};
    callgrindControl(QStringLiteral("--instr=on"), run.pid());
    Client client(port);
    std::vector<std::pair<double, double>> perAnswer;
    for (const FilterKind &kind : Kinds) {
        callgrindControl(QStringLiteral("--zero"), run.pid());
        int answered = 0;
        for (const kestrano::ServerEntry &seed : seeds)
            answered += client.ask(kestrano::buildRequest(kind.region, kestrano::filterText(kind.filters),
                                                          kestrano::entryText(seed)));
        const auto [total, page] = dumpedInstructions(run.pid(), folder.path());
        perAnswer.push_back({page / std::max(answered, 1), total / std::max(answered, 1)});
    }
    return perAnswer;
}

struct Settings
{
    int rounds = 3;
    std::vector<int> sizes{1000000, 2000000, 4000000};
    int pagesOn = 1000000;
    QString other;
};

Settings parseArguments(const QStringList &arguments)
{
    Settings settings;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--rounds") && i + 1 < arguments.size()) {
            settings.rounds = arguments[++i].toInt();
        } else if (arguments[i] == QStringLiteral("--sizes") && i + 1 < arguments.size()) {
            settings.sizes.clear();
            for (const QString &size : arguments[++i].split(u','))
                settings.sizes.push_back(size.toInt());
        } else if (arguments[i] == QStringLiteral("--pages-on") && i + 1 < arguments.size()) {
            settings.pagesOn = arguments[++i].toInt();
        } else {
            settings.other = arguments[i];
        }
    }
    return settings;
}

void printMemory(const Settings &settings, QTemporaryDir &folder)
{
    const QStringList builds = settings.other.isEmpty() ? QStringList{QStringLiteral(KESTRANO_MASTER)}
                                                        : QStringList{settings.other, QStringLiteral(KESTRANO_MASTER)};
    std::printf("| servers | build | serving, B a server | start peak | reload peak, worst of 3 | after 3 reloads |\n"
                "|---------|-------|---------------------|------------|-------------------------|-----------------|\n");
    QStringList loadRows;
    for (const int count : settings.sizes) {
        const QString list = folder.filePath(QStringLiteral("list-%1.txt").arg(count));
        writeList(list, count);
        std::map<QString, std::vector<Memory>> runs;
        for (int round = 0; round < settings.rounds; ++round) {
            // In turns, the first of each round changing, so that both meet the same moments of a shared machine.
            for (int b = 0; b < builds.size(); ++b) {
                const QString &build = builds[(b + round) % builds.size()];
                runs[build].push_back(measure(build, list, count, quint16(29000 + ::getpid() % 1000)));
            }
        }
        for (const QString &build : builds) {
            std::vector<double> serving, start, reload, after;
            for (const Memory &m : runs[build]) {
                serving.push_back(m.servingBytes);
                start.push_back(m.startPeak);
                reload.push_back(m.reloadPeak);
                after.push_back(m.afterReloads);
            }
            std::printf("| %d | %s | %s | %s | %s | %s |\n", count,
                        build == settings.other ? "before" : "now", qPrintable(spread(serving, "%.1f")),
                        qPrintable(spread(start, "%.2fx")), qPrintable(spread(reload, "%.2fx")),
                        qPrintable(spread(after, "%.2fx")));
            std::fflush(stdout);
        }
        // Load times: each reload's own count, and the ratio of the two builds' medians, round by round.
        std::vector<double> now, before, ratio;
        for (int round = 0; round < settings.rounds; ++round) {
            const Memory &n = runs[QStringLiteral(KESTRANO_MASTER)][std::size_t(round)];
            now.insert(now.end(), n.loadMs.begin(), n.loadMs.end());
            if (!settings.other.isEmpty()) {
                const Memory &b = runs[settings.other][std::size_t(round)];
                before.insert(before.end(), b.loadMs.begin(), b.loadMs.end());
                ratio.push_back(median(n.loadMs) / median(b.loadMs));
            }
        }
        loadRows << (settings.other.isEmpty()
                         ? QStringLiteral("| %1 | | %2 | |").arg(count).arg(spread(now, "%.0f"))
                         : QStringLiteral("| %1 | %2 | %3 | %4 |").arg(count).arg(spread(before, "%.0f"),
                                                                              spread(now, "%.0f"),
                                                                              spread(ratio, "%.2fx")));
        QFile::remove(list);
    }
    std::printf("\nload time, ms (the master's own count of each reload), and now over before, round by round\n\n"
                "| servers | before | now | now/before |\n|---------|--------|-----|------------|\n");
    for (const QString &row : loadRows)
        std::printf("%s\n", qPrintable(row));
}

void printInstructions(const Settings &settings, QTemporaryDir &folder)
{
    if (settings.pagesOn <= 0 || QStandardPaths::findExecutable(QStringLiteral("valgrind")).isEmpty())
        return;
    const QString list = folder.filePath(QStringLiteral("pages.txt"));
    const std::vector<kestrano::ServerEntry> seeds = writeList(list, settings.pagesOn);
    const quint16 port = quint16(30000 + ::getpid() % 1000);
    const auto now = pageInstructions(QStringLiteral(KESTRANO_MASTER), list, seeds, port);
    const auto before = settings.other.isEmpty() ? decltype(now)() : pageInstructions(settings.other, list, seeds, port);
    std::printf("\nuser instructions (callgrind) a page of %d servers at most, in replyPage and what it calls, and a "
                "whole answer, the process's all; %zu pages after seeds spread over a list of %d\n\n"
                "| filter | page before | page now | now/before | answer before | answer now | now/before |\n"
                "|--------|-------------|----------|------------|---------------|------------|------------|\n",
                231, seeds.size(), settings.pagesOn);
    for (std::size_t k = 0; k < std::size(Kinds) && k < now.size(); ++k) {
        if (k < before.size())
            std::printf("| %s | %.0f | %.0f | %.3fx | %.0f | %.0f | %.3fx |\n", Kinds[k].name, before[k].first,
                        now[k].first, now[k].first / before[k].first, before[k].second, now[k].second,
                        now[k].second / before[k].second);
        else
            std::printf("| %s | | %.0f | | | %.0f | |\n", Kinds[k].name, now[k].first, now[k].second);
    }
    QFile::remove(list);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const Settings settings = parseArguments(application.arguments());
    QTemporaryDir folder;
    std::printf("kestrano-master: now %s, before %s; %d rounds in turns; median (least to most)\n\n"
                "memory, RSS from /proc/PID/status; peaks over what it holds serving\n\n",
                KESTRANO_MASTER, settings.other.isEmpty() ? "not given" : qPrintable(settings.other),
                settings.rounds);
    printMemory(settings, folder);
    printInstructions(settings, folder);
    return 0;
}

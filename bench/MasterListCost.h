#pragma once

// What bench/master_list_cost measures of a master's memory, shared with
// bench/master_side_by_side: a made-up list, a master run on it, and what
// it holds serving, at its peaks and after three reloads.

#include "ProcessStatus.h"
#include "ServerEntry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace masterbench {

// Made-up maps: 20 names of 16 to 24 characters, which 42% of servers run,
// and 30 short ones.
inline const char *const LongMaps[] = {
    "sunken_cathedral", "frostbite_valley", "abandoned_foundry", "crimson_lighthouse", "forgotten_aqueduct",
    "northern_rail_yard", "twilight_observatory", "shattered_monastery", "emerald_canyon_pass",
    "copper_mine_outpost", "windswept_causeway", "sandstone_amphitheater", "overgrown_greenhouse",
    "volcanic_research_base", "harbor_district_night", "midnight_cargo_terminal", "old_town_market_square",
    "glacier_drilling_station", "riverside_power_plant", "hilltop_radio_tower_v2"};
inline const char *const ShortMaps[] = {
    "harbor", "old_mill", "canyon2", "rail_yard", "ember_peak", "piazza", "quarry", "docks", "bunker", "mesa",
    "orchard", "steppe", "tundra", "lagoon", "citadel", "depot", "foundry", "gulch", "outpost", "plaza",
    "reactor", "summit", "temple", "vault", "wharf", "atrium", "bastion", "cove", "dunes", "estate"};

// Writes a made-up list of count servers, each line with a region (one in
// twenty has none), flags, players, max and a map; returns a few hundred of
// its servers, spread over it, as seeds.
inline std::vector<kestrano::ServerEntry> writeList(const QString &path, int count)
{
    std::mt19937 random(1102);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    std::vector<kestrano::ServerEntry> seeds;
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t address = 0x01000000u + std::uint32_t(random()) % 0xDE000000u;
        const kestrano::ServerEntry entry{{std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                                           std::uint8_t(address >> 8), std::uint8_t(address)},
                                          std::uint16_t(27015 + random() % 16)};
        if (i % (count / 300 + 1) == 0)
            seeds.push_back(entry);
        kestrano::appendEntryText(text, entry);
        if (random() % 20 != 0)
            text += " region=" + std::to_string(random() % 8);
        const int max = int(8 + random() % 25);
        const int players = random() % 4 == 0 ? 0 : random() % 6 == 0 ? max : int(random() % std::uint32_t(max));
        text += " secure=" + std::to_string(random() % 2) + " linux=" + std::to_string(random() % 3 == 0)
            + " whitelisted=" + std::to_string(random() % 10 == 0) + " players=" + std::to_string(players)
            + " max=" + std::to_string(max) + " map="
            + (random() % 100 < 42 ? LongMaps[random() % 20] : ShortMaps[random() % 30]) + '\n';
        if (text.size() > (1 << 20)) {
            file.write(text.data(), qint64(text.size()));
            text.clear();
        }
    }
    file.write(text.data(), qint64(text.size()));
    return seeds;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "median (least to most)" of the figures, each printed with format.
inline QString spread(const std::vector<double> &values, const char *format)
{
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return QString::asprintf(format, median(values)) + QStringLiteral(" (") + QString::asprintf(format, *least)
        + QStringLiteral(" to ") + QString::asprintf(format, *most) + QStringLiteral(")");
}

// A master run on a list: started, then loading the list again three times.
class MasterRun
{
public:
    MasterRun(const QString &program, const QStringList &arguments)
    {
        m_process.setReadChannel(QProcess::StandardError);
        m_process.start(program, arguments);
    }
    ~MasterRun()
    {
        m_process.terminate();
        m_process.waitForFinished(60000);
    }

    // The master's next log line that holds the text; empty if none came in time.
    QString waitFor(const QString &text, int ms = 600000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine());
                if (line.contains(text))
                    return line;
            }
            m_process.waitForReadyRead(1000);
        }
        return {};
    }
    qint64 pid() const { return m_process.processId(); }
    qint64 kib(const char *field) const { return processStatusKiB(field, pid()); }

    // Loads the list again on SIGHUP and waits until it is served; the load's
    // own count of its milliseconds, -1 if it did not load.
    double reload()
    {
        ::kill(pid_t(pid()), SIGHUP);
        static const QRegularExpression took(QStringLiteral(" in (\\d+) ms"));
        const QRegularExpressionMatch match = took.match(waitFor(QStringLiteral(": loaded ")));
        return match.hasMatch() ? match.captured(1).toDouble() : -1;
    }

    // Sets the process's peak back to what it holds now (Linux 4.0 on).
    void resetPeak() const
    {
        QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid()));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }

private:
    QProcess m_process;
};

struct Memory
{
    double servingBytes = 0;  // RSS a server, once serving
    double startPeak = 0;     // the peak while it started, over serving
    double reloadPeak = 0;    // the highest peak of three reloads, over serving
    double afterReloads = 0;  // RSS after the three, over serving
    std::vector<double> loadMs;
};

inline QStringList masterArguments(const QString &list, quint16 port)
{
    return {list, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--rate"),
            QStringLiteral("1000000000"), QStringLiteral("--max-send"), QStringLiteral("1000G")};
}

// extra: more of the master's options.
inline Memory measure(const QString &master, const QString &list, int count, quint16 port,
                      const QStringList &extra = {})
{
    Memory memory;
    MasterRun run(master, masterArguments(list, port) + extra);
    if (run.waitFor(QStringLiteral(": serving ")).isEmpty()) {
        std::fprintf(stderr, "master_list_cost: %s did not start\n", qPrintable(master));
        std::exit(1);
    }
    const double serving = double(run.kib("VmRSS")) * 1024;
    memory.servingBytes = serving / count;
    memory.startPeak = double(run.kib("VmHWM")) * 1024 / serving;
    for (int reload = 0; reload < 3; ++reload) {
        run.resetPeak();
        memory.loadMs.push_back(run.reload());
        memory.reloadPeak = std::max(memory.reloadPeak, double(run.kib("VmHWM")) * 1024 / serving);
    }
    memory.afterReloads = double(run.kib("VmRSS")) * 1024 / serving;
    return memory;
}

} // namespace masterbench

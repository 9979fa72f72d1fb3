// kestrano-query's peak resident memory per listed server, against a master
// that lists SERVERS made-up servers in pages of 2,728 (the most a reply
// holds), in each output format, with the output thrown away.
//
//   query_memory [SERVERS [PROGRAM]]    default 5,000,000 servers (at most the
//                                       query's default --max-servers), the built kestrano-query

#include "LoopbackResponder.h"
#include "ProcessStatus.h"
#include "Reply.h"
#include "Request.h"
#include "ServerEntry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>


#include <cstdio>

namespace {

constexpr std::uint32_t PageSize = 2728;

// Server n of the list: 10.x.y.z, from n, port 27015.
kestrano::ServerEntry server(std::uint32_t n)
{
    const std::uint32_t address = 0x0A000000u + n + 1;
    return {{std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
             std::uint8_t(address)}, 27015};
}

// A master's page: up to PageSize servers from the one after the
// request's seed, the last page closed by the end marker.
void pageAfter(std::string_view request, std::uint32_t count, std::string &page)
{
    const auto seed = kestrano::parseEntryText(request.data() + 2);
    const std::uint32_t first = !seed || seed->isZero()
        ? 0
        : (std::uint32_t(seed->address[0]) << 24 | std::uint32_t(seed->address[1]) << 16
           | std::uint32_t(seed->address[2]) << 8 | seed->address[3]) - 0x0A000000u;
    page.assign(kestrano::ReplyHeader);
    const std::uint32_t end = std::min(count, first + PageSize);
    for (std::uint32_t n = first; n < end; ++n)
        kestrano::appendEntryBytes(page, server(n));
    if (end == count)
        kestrano::appendEntryBytes(page, {});
}

struct Figures
{
    int code = -1;
    qint64 peakKiB = 0;
    qint64 ms = 0;
};

// Runs the query to its end, its output to /dev/null, sampling its peak
// resident memory (which only grows) until it ends.
Figures runQuery(const QString &program, quint16 port, const QString &format)
{
    QProcess query;
    query.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    query.start(program, {QStringLiteral("--all"), QStringLiteral("--master"), QStringLiteral("127.0.0.1:%1").arg(port),
                          QStringLiteral("--max-pages"), QStringLiteral("1000000"), QStringLiteral("--format"), format});
    query.waitForStarted();
    Figures figures;
    while (!query.waitForFinished(20))
        figures.peakKiB = std::max(figures.peakKiB, processStatusKiB("VmHWM", query.processId()));
    figures.ms = clock.elapsed();
    figures.code = query.exitStatus() == QProcess::NormalExit ? query.exitCode() : -1;
    return figures;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const std::uint32_t count = argc > 1 ? QByteArray(argv[1]).toUInt() : 5000000;
    const QString program = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral(KESTRANO_QUERY);
    LoopbackResponder master([count](std::string_view request, std::string &page) { pageAfter(request, count, page); });

    std::printf("%s --all against a master of %u servers, pages of %u\n\n", qPrintable(program), count, PageSize);
    std::printf("| format | exit | time s | peak resident MiB | bytes a server |\n");
    std::printf("|--------|------|--------|-------------------|----------------|\n");
    for (const char *format : {"text", "csv", "jsonl", "json"}) {
        const Figures figures = runQuery(program, master.port(), format);
        std::printf("| %-6s | %4d | %6.1f | %17.1f | %14.1f |\n", format, figures.code, figures.ms / 1000.0,
                    figures.peakKiB / 1024.0, figures.peakKiB * 1024.0 / count);
    }
    return 0;
}

// Floods the real window with replies and prints what it listed, how long
// it took, the longest event-loop stall and the peak memory, next to two
// baselines measured in the same run: a bare socket drain of the same
// traffic (the network floor) and the same lines appended to a bare
// QPlainTextEdit in its best batching (the widget's ceiling).
//
//   flood          runs every case, each in a process of its own, and prints the table
//   flood CASE     runs one case and prints its figures on one line

#include "ProcessStatus.h"
#include "Reply.h"
#include "ServerEntry.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// At 231 entries a datagram, the 10,000 datagrams of a case come to 2,310,000 lines.
constexpr int EntriesPerDatagram = 231;
constexpr int BlastDatagrams = 10000;
constexpr int SteadyRate = 1000;   // datagrams a second
constexpr int SteadySeconds = 10;

struct Traffic
{
    const char *name;
    int datagrams;
    int perSecond; // 0: as fast as the sender can
};

// Both cases carry 10,000 datagrams, so their rows differ only in pace: steady takes 1,000 a
// second, hence about 10 s at the least. The names are also the suffixes by which runCase picks
// the traffic.
const Traffic Blast{"blast", BlastDatagrams, 0};
const Traffic Steady{"steady", SteadyRate * SteadySeconds, SteadyRate};

std::string datagram(int index)
{
    std::string bytes(kestrano::ReplyHeader);
    for (int k = 0; k < EntriesPerDatagram; ++k)
        kestrano::appendEntryBytes(bytes, {{10, std::uint8_t(index >> 8), std::uint8_t(index), std::uint8_t(k)},
                                           27015});
    return bytes;
}

// Binds to loopback with port 0, so the kernel picks a free port; bound comes back holding the
// address actually taken.
int udpSocket(sockaddr_in &bound)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for bursts that arrive before the reader gets to them. The kernel may grant less than
    // is asked for.
    const int buffer = 8 * 1024 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    bound = {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&bound), sizeof bound);
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
    return fd;
}

// The master: waits for one request on its socket, then answers its sender
// with the traffic. Records when the first reply left.
class Sender
{
public:
    explicit Sender(const Traffic &traffic) : m_traffic(traffic)
    {
        m_fd = udpSocket(m_address);
        // Built before any clock starts, so encoding the datagrams is not part of the measured
        // time.
        for (int i = 0; i < traffic.datagrams; ++i)
            m_datagrams.push_back(datagram(i));
    }
    // The thread uses the socket and the datagrams, so it has to end before either goes. Joining
    // waits until the whole traffic has been sent.
    ~Sender()
    {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }

    quint16 port() const { return ntohs(m_address.sin_port); }

    // Answers the next request; with to set, sends to it without waiting.
    void start(const sockaddr_in *to = nullptr)
    {
        // The target is copied into the thread, so the caller's address need not outlive this
        // call; mutable lets recvfrom write the requester's address into that copy. The clock must
        // be running before start(), as send() reads it.
        m_thread = std::thread([this, target = to ? *to : sockaddr_in{}, wait = !to]() mutable {
            if (wait) {
                char request[2048];
                socklen_t length = sizeof target;
                ::recvfrom(m_fd, request, sizeof request, 0, reinterpret_cast<sockaddr *>(&target), &length);
            }
            send(target);
        });
    }

    // Written by the sender's thread and read by the measuring one, hence atomic. It is a reading
    // of clock, so finish times must be taken from the same clock.
    std::atomic<qint64> firstSentNs{0};
    QElapsedTimer clock;

private:
    void send(const sockaddr_in &to)
    {
        firstSentNs = clock.nsecsElapsed();
        const qint64 interval = m_traffic.perSecond ? 1000000000LL / m_traffic.perSecond : 0;
        for (int i = 0; i < m_traffic.datagrams; ++i) {
            // Each datagram is due at a fixed offset from the first, not from the one before, so
            // oversleeping does not add up: at 1,000 a second, number 500 is due 500 ms after the
            // start. An interval of 0 skips the wait.
            while (interval && clock.nsecsElapsed() < firstSentNs + i * interval)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            const std::string &bytes = m_datagrams[i];
            ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        }
    }

    // Held by reference, so the traffic must outlive the sender; Blast and Steady last as long as
    // the process.
    const Traffic &m_traffic;
    std::vector<std::string> m_datagrams;
    sockaddr_in m_address{};
    int m_fd = -1;
    std::thread m_thread;
};

// Watches the event loop with a 1 ms timer until done() says so or nothing
// changes for a few seconds, and keeps the longest gap between its ticks.
struct Watch
{
    // Blocks in the application's event loop. Both callables run on that thread at every tick, so
    // their own cost is part of what is measured and they should stay cheap.
    template <typename Done, typename Count>
    void run(Done done, Count count)
    {
        QElapsedTimer gap, quiet;
        gap.start();
        quiet.start();
        // No count is negative, so the first tick registers as a change and restarts the quiet
        // time.
        qint64 last = -1;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // A busy event loop cannot deliver the tick, so the gap grows by as long as it was
            // held up. The timer's own 1 ms is included.
            longestStallMs = std::max(longestStallMs, gap.nsecsElapsed() / 1e6);
            gap.restart();
            if (const qint64 now = count(); now != last) {
                last = now;
                quiet.restart();
            }
            // Lost datagrams would keep done() false for good; three seconds without a change in
            // the count end the run instead.
            if (done() || quiet.elapsed() > 3000)
                QCoreApplication::quit();
        });
        tick.start(1);
        QCoreApplication::exec();
    }

    double longestStallMs = 0;
};

// Sent and listed count entries, not datagrams. An all-zero result also stands for a child whose
// output could not be used.
struct Result
{
    qint64 sent = 0;
    qint64 listed = 0;
    double ms = 0;
    double stallMs = 0;
    qint64 rssKiB = 0;
};

void print(const Result &r)
{
    std::printf("%lld %lld %.1f %.1f %lld\n", (long long)r.sent, (long long)r.listed, r.ms, r.stallMs,
                (long long)r.rssKiB);
}

Result runWindow(const Traffic &traffic)
{
    TForm1 form;
    form.show();
    auto *memo = form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
    Sender sender(traffic);
    form.findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(QStringLiteral("127.0.0.1:%1").arg(sender.port()));
    // The clock and the waiting thread are started before the click, which sets off the request
    // that the sender answers.
    sender.clock.start();
    sender.start();
    form.findChild<QPushButton *>(QStringLiteral("Button1"))->click();

    const qint64 expected = qint64(traffic.datagrams) * EntriesPerDatagram;
    qint64 doneNs = 0;
    Watch watch;
    watch.run([&] {
        if (memo->blockCount() < expected)
            return false;
        doneNs = sender.clock.nsecsElapsed();
        return true;
    }, [&] { return memo->blockCount(); });
    // An empty document still has one block, which would otherwise count as one listed entry.
    const qint64 listed = memo->document()->isEmpty() ? 0 : memo->blockCount();
    // VmHWM is the peak of the whole process and never falls, which is why each case needs a
    // process of its own.
    return {expected, listed, (doneNs - sender.firstSentNs) / 1e6, watch.longestStallMs, processStatusKiB("VmHWM")};
}

Result runDrain(const Traffic &traffic)
{
    sockaddr_in address{};
    const int fd = udpSocket(address);
    Sender sender(traffic);
    std::atomic<qint64> received{0};
    // Not atomic: the drain thread writes it, and it is read only after the join.
    qint64 doneNs = 0;
    sender.clock.start();
    std::thread drain([&] {
        // When datagrams are lost the count is never reached; recv then fails after three silent
        // seconds and ends the loop.
        timeval timeout{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[16385];
        while (received < traffic.datagrams && ::recv(fd, buffer, sizeof buffer, 0) >= 0) {
            ++received;
        }
        doneNs = sender.clock.nsecsElapsed();
    });
    // With an address given, the sender does not wait for a request, since the drain never sends
    // one.
    sender.start(&address);
    drain.join();
    ::close(fd);
    return {qint64(traffic.datagrams) * EntriesPerDatagram, received * EntriesPerDatagram,
            (doneNs - sender.firstSentNs) / 1e6, 0, processStatusKiB("VmHWM")};
}

// The same lines appended to a bare QPlainTextEdit, datagramsPerTurn
// datagrams' worth per event-loop turn, paced like the traffic.
Result runWidget(const Traffic &traffic, int datagramsPerTurn)
{
    std::vector<std::string> datagrams;
    for (int i = 0; i < traffic.datagrams; ++i)
        datagrams.push_back(datagram(i));
    QPlainTextEdit memo;
    memo.resize(161, 201);
    memo.show();
    QElapsedTimer clock;
    clock.start();
    const qint64 interval = traffic.perSecond ? 1000000000LL / traffic.perSecond : 0;
    int next = 0;
    qint64 doneNs = 0;
    QTimer turn;
    QObject::connect(&turn, &QTimer::timeout, [&] {
        std::string lines;
        // A turn ends at its datagram limit, at the end of the traffic or at the first datagram
        // not yet due. With a 1 ms interval, a turn at 2.5 ms may take datagrams 0 to 2.
        for (int n = 0; n < datagramsPerTurn && next < int(datagrams.size())
                        && clock.nsecsElapsed() >= next * interval; ++n)
            kestrano::appendReplyLines(lines, datagrams[next++]);
        if (lines.empty())
            return;
        // appendPlainText starts a new block by itself, so a trailing newline would add an empty
        // line every turn.
        lines.pop_back();
        memo.appendPlainText(QString::fromLatin1(lines));
        if (next == int(datagrams.size())) {
            doneNs = clock.nsecsElapsed();
            turn.stop();
        }
    });
    turn.start(0);
    Watch watch;
    // The finish time doubles as the done flag, and the count of datagrams taken shows progress.
    watch.run([&] { return doneNs != 0; }, [&] { return qint64(next); });
    return {qint64(traffic.datagrams) * EntriesPerDatagram, memo.blockCount(), doneNs / 1e6,
            watch.longestStallMs, processStatusKiB("VmHWM")};
}

int runCase(const QString &name)
{
    // Names look like window-blast, drain-steady or widget-4-steady, where the middle part is the
    // datagrams per turn. Any ending other than steady selects the blast.
    const Traffic &traffic = name.endsWith(QLatin1String("steady")) ? Steady : Blast;
    if (name.startsWith(QLatin1String("window")))
        print(runWindow(traffic));
    else if (name.startsWith(QLatin1String("drain")))
        print(runDrain(traffic));
    else if (name.startsWith(QLatin1String("widget")))
        print(runWidget(traffic, name.section(QLatin1Char('-'), 1, 1).toInt()));
    else
        return 2;
    return 0;
}

Result runChild(const QString &program, const QString &name)
{
    QProcess child;
    // Only standard output is parsed, so the child's messages go straight through to this
    // process's error stream.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {name});
    child.waitForFinished(-1);
    // The five fields must stay in the order in which print() writes them.
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 5)
        return {};
    return {f[0].toLongLong(), f[1].toLongLong(), f[2].toDouble(), f[3].toDouble(), f[4].toLongLong()};
}

void printRow(const char *name, const Result &r, const Result &ceiling)
{
    std::printf("| %-32s | %9lld | %9lld | %8.0f | %5.2fx | %8.1f | %7.0f | %5.2fx |\n", name,
                (long long)r.sent, (long long)r.listed, r.ms, ceiling.ms ? r.ms / ceiling.ms : 0.0,
                r.stallMs, r.rssKiB / 1024.0, ceiling.rssKiB ? double(r.rssKiB) / ceiling.rssKiB : 0.0);
}

int runAll(const QString &program)
{
    std::printf("| case                             |   entries |    listed | time ms  | vs ceil | stall ms | RSS MiB | vs ceil |\n");
    std::printf("|----------------------------------|-----------|-----------|----------|---------|----------|---------|---------|\n");
    for (const Traffic *traffic : {&Blast, &Steady}) {
        const QString suffix = QString::fromLatin1(traffic->name);
        Result ceiling;
        int best = 0;
        // The fastest of three batch sizes becomes the ceiling that all rows of this traffic are
        // compared with.
        for (int perTurn : {2, 4, 8}) {
            const Result r = runChild(program, QStringLiteral("widget-%1-%2").arg(perTurn).arg(suffix));
            if (ceiling.ms == 0 || r.ms < ceiling.ms) {
                ceiling = r;
                best = perTurn;
            }
        }
        // The children run one after another, so no case competes with another for the processor.
        const Result drain = runChild(program, QStringLiteral("drain-") + suffix);
        const Result window = runChild(program, QStringLiteral("window-") + suffix);
        // Kept in a variable because printRow gets a bare pointer into it.
        const QByteArray ceilingName = QStringLiteral("%1: widget ceiling (%2/turn)").arg(suffix).arg(best).toLatin1();
        printRow(qPrintable(QStringLiteral("%1: TForm1").arg(suffix)), window, ceiling);
        printRow(ceilingName.constData(), ceiling, ceiling);
        printRow(qPrintable(QStringLiteral("%1: bare socket drain").arg(suffix)), drain, ceiling);
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1)
        return runCase(arguments.at(1));
    // The program starts itself again for each case, with the case's name as the argument.
    return runAll(QCoreApplication::applicationFilePath());
}

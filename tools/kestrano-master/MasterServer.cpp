#include "MasterServer.h"

#include "MasterRequest.h"
#include "PrintableText.h"
#include "Reply.h"

#include <QMutexLocker>

#include <string>

namespace {

// Lines about refusals logged without -v, at most, a second.
constexpr int RefusalLinesPerSecond = 5;
// Lines about refusals over the ceiling: while it holds, every request may
// be one, and one line a second says it goes on.
constexpr int CeilingLinesPerSecond = 1;

// Lines the log may hold while it is written: what -v logs of a few seconds
// of a busy master, a few hundred KiB at most.
constexpr std::size_t QueuedLogLines = 4096;

// A request's filter as the log shows it: a stranger's bytes, so that no
// line break or terminal escape in a map name reaches the log as such.
QString printableFilter(const kestrano::QueryFilters &filters)
{
    return QString::fromStdString(kestrano::printableText(kestrano::filterText(filters)));
}

} // namespace

MasterServer::MasterServer(const Limits &limits, bool verbose, QObject *parent)
    : QObject(parent)
    , m_pageSize(limits.pageSize)
    , m_verbose(verbose)
    , m_limiter(limits.perMinute, limits.prefixLength)
    , m_sendBudget(limits.maxSend)
    , m_refusalLines(RefusalLinesPerSecond)
    , m_ceilingLines(CeilingLinesPerSecond)
    , m_log(QueuedLogLines)
{
    m_endpoint.setBufferSize(int(kestrano::MaxDatagramSize));
    // What cannot be a request is dropped in the kernel, where it can be, so
    // that a flood of junk never stands in the queue before a request.
    m_endpoint.setExpectedShape(kestrano::RequestOpening, qint64(kestrano::ShortestMasterRequest),
                                qint64(kestrano::MaxDatagramSize));
    m_endpoint.setReceiver([this](const UdpEndpoint::Datagram &datagram) {
        answer(std::string_view(datagram.data, std::size_t(datagram.size)), datagram.sender, datagram.senderPort,
               datagram.destination);
    });
}

void MasterServer::setServers(std::shared_ptr<const kestrano::ServerIndex> servers)
{
    QMutexLocker lock(&m_serversMutex);
    m_servers.swap(servers);
    // The list replaced is released here, after the lock, not under it.
}

std::shared_ptr<const kestrano::ServerIndex> MasterServer::servers() const
{
    QMutexLocker lock(&m_serversMutex);
    return m_servers;
}

bool MasterServer::listen(const QHostAddress &address, quint16 port)
{
    return m_endpoint.open(address, port);
}

void MasterServer::close()
{
    m_endpoint.close();
    m_log.drain();
}

// Relaxed reads: the counters are written on the receive thread, and a
// reader on another thread must never make it wait.
MasterCounts MasterServer::counts() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    return {m_answered.load(relaxed),  m_serversSent.load(relaxed),
            m_bytesSent.load(relaxed), m_lastPages.load(relaxed),
            m_failed.load(relaxed),    m_malformed.load(relaxed) + m_endpoint.oversizedCount(),
            m_overBudget.load(relaxed), m_limiter.sharedRequests(), m_early.load(relaxed),
            m_overCeiling.load(relaxed), m_log.dropped()};
}

QString MasterServer::summary() const
{
    const MasterCounts done = counts();
    return QStringLiteral("answered %1 requests, failed to send %2, ignored %3 malformed, refused %4 over budget, "
                          "shared a budget between networks %5 times, refused %6 over --max-send, "
                          "held back %7 lines about refusals, left %8 unanswered that came before the list was ready, "
                          "dropped %9 log lines the log could not take")
        .arg(done.answered).arg(done.failed).arg(done.malformed).arg(done.overBudget).arg(done.shared)
        .arg(done.overCeiling).arg(m_refusalLines.heldBack() + m_ceilingLines.heldBack()).arg(done.early)
        .arg(done.logDropped);
}

// Runs on the endpoint's receive thread.
void MasterServer::answer(std::string_view data, quint32 sender, quint16 senderPort, quint32 destination)
{
    // The quick look first, so that junk costs as little as can be.
    if (!kestrano::looksLikeMasterRequest(data)) {
        ++m_malformed;
        return;
    }
    const auto servers = this->servers();
    if (!servers) {
        // Bound, but the list is not whole yet: the client asks again, with its budget whole.
        m_early.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const auto now = RateLimiter::Clock::now();
    if (const auto verdict = m_limiter.check(sender, now); verdict != RateLimiter::Verdict::Allowed) {
        refuse(verdict, sender, senderPort, now);
        return;
    }
    const auto request = kestrano::parseMasterRequest(data);
    if (!request) {
        ++m_malformed;
        if (m_verbose)
            log(sender, senderPort, QStringLiteral("malformed request of %1 bytes, ignored").arg(data.size()));
        return;
    }
    const std::string page = servers->replyPage(*request, m_pageSize);
    if (!m_sendBudget.take(page.size(), now)) {
        refuseOverCeiling(sender, senderPort, now);
        return;
    }
    QString error;
    if (!m_endpoint.send(sender, senderPort, QByteArrayView(page.data(), qsizetype(page.size())), destination,
                         &error)) {
        ++m_failed;
        if (m_verbose)
            log(sender, senderPort, error);
        return;
    }
    const std::size_t entries = kestrano::replyEntryCount(page);
    const bool last = entries > 0 && kestrano::replyEntry(page, entries - 1).isZero();
    const std::size_t listed = entries - (last ? 1 : 0);
    ++m_answered;
    m_serversSent.fetch_add(listed, std::memory_order_relaxed);
    m_bytesSent.fetch_add(page.size(), std::memory_order_relaxed);
    if (last)
        m_lastPages.fetch_add(1, std::memory_order_relaxed);
    if (!m_verbose)
        return;
    const QString filter = printableFilter(request->filters);
    log(sender, senderPort, QStringLiteral("region %1, after %2, %3%4 server%5%6")
                                .arg(request->region)
                                .arg(QString::fromStdString(kestrano::entryText(request->seed)))
                                .arg(filter.isEmpty() ? QString() : QStringLiteral("filter %1, ").arg(filter))
                                .arg(listed).arg(listed == 1 ? "" : "s")
                                .arg(last ? QStringLiteral(", end of list") : QString()));
}

// Counts a refusal, and logs it: each one with -v, else the first of a
// source's budget in a minute, if the log has room for it.
void MasterServer::refuse(RateLimiter::Verdict verdict, quint32 sender, quint16 senderPort,
                          RateLimiter::Clock::time_point now)
{
    ++m_overBudget;
    if (m_verbose)
        log(sender, senderPort, QStringLiteral("over budget, refused"));
    else if (verdict == RateLimiter::Verdict::RefusedFirst && mayLogRefusal(now))
        log(sender, senderPort, QStringLiteral("over budget, refused; more refusals of its budget in the next "
                                               "minute are counted, not logged"));
}

// Counts a refusal over the ceiling on all replies, and logs it: each one
// with -v, else at most one a second, since while the ceiling holds every
// request from anywhere may be refused.
void MasterServer::refuseOverCeiling(quint32 sender, quint16 senderPort, RateLimiter::Clock::time_point now)
{
    m_overCeiling.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t heldBack = 0;
    if (m_verbose)
        log(sender, senderPort, QStringLiteral("over --max-send, refused"));
    else if (m_ceilingLines.take(now, heldBack))
        log(sender, senderPort, QStringLiteral("over --max-send, refused: the replies to all sources together are "
                                               "at their ceiling (%1 more refused since the last such line)")
                                    .arg(heldBack));
}

// Whether a line about a refusal may be logged at now, within the lines a
// second the log gives refusals; says first how many it held back.
bool MasterServer::mayLogRefusal(RateLimiter::Clock::time_point now)
{
    std::uint64_t heldBack = 0;
    if (!m_refusalLines.take(now, heldBack))
        return false;
    if (heldBack > 0)
        m_log.post("kestrano-master: held back " + std::to_string(heldBack) + " lines about refusals\n");
    return true;
}

// One line of the log about a request; the callers build it only when it is
// to be written, so that a busy master spends nothing on it otherwise.
void MasterServer::log(quint32 sender, quint16 senderPort, const QString &what)
{
    m_log.post(QStringLiteral("kestrano-master: %1:%2: %3\n").arg(QHostAddress(sender).toString()).arg(senderPort)
                   .arg(what).toLocal8Bit().toStdString());
}

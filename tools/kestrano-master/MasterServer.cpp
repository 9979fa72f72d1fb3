#include "MasterServer.h"

#include "MasterRequest.h"
#include "Reply.h"

#include <QMutexLocker>

#include <cstdio>

MasterServer::MasterServer(std::size_t pageSize, int perMinute, bool verbose, QObject *parent)
    : QObject(parent)
    , m_pageSize(pageSize)
    , m_verbose(verbose)
    , m_limiter(perMinute)
{
    m_endpoint.setBufferSize(int(kestrano::MaxDatagramSize));
    // What cannot be a request is dropped in the kernel, where it can be, so
    // that a flood of junk never stands in the queue before a request.
    m_endpoint.setExpectedShape(kestrano::RequestOpening, qint64(kestrano::ShortestMasterRequest),
                                qint64(kestrano::MaxDatagramSize));
    m_endpoint.setArrivalHandler([this](const char *data, qint64 size, quint32 sender, quint16 senderPort,
                                        quint32 destination) {
        answer(std::string_view(data, std::size_t(size)), sender, senderPort, destination);
        return false;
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

// Relaxed reads: the counters are written on the receive thread, and a
// reader on another thread must never make it wait.
MasterServer::Counts MasterServer::counts() const
{
    constexpr auto relaxed = std::memory_order_relaxed;
    return {m_answered.load(relaxed),  m_serversSent.load(relaxed),
            m_bytesSent.load(relaxed), m_lastPages.load(relaxed),
            m_failed.load(relaxed),    m_malformed.load(relaxed) + m_endpoint.oversizedCount(),
            m_overBudget.load(relaxed), m_limiter.evictedSources()};
}

QString MasterServer::summary() const
{
    const Counts done = counts();
    return QStringLiteral("answered %1 requests, failed to send %2, ignored %3 malformed, refused %4 over budget, "
                          "forgot %5 sources to make room in a full table")
        .arg(done.answered).arg(done.failed).arg(done.malformed).arg(done.overBudget).arg(done.evicted);
}

// Runs on the endpoint's receive thread.
void MasterServer::answer(std::string_view data, quint32 sender, quint16 senderPort, quint32 destination)
{
    // The quick look first, so that junk costs as little as can be.
    if (!kestrano::looksLikeMasterRequest(data)) {
        ++m_malformed;
        return;
    }
    if (!m_limiter.allow(sender, RateLimiter::Clock::now())) {
        ++m_overBudget;
        if (m_verbose)
            log(sender, senderPort, QStringLiteral("over budget, refused"));
        return;
    }
    const auto request = kestrano::parseMasterRequest(data);
    if (!request) {
        ++m_malformed;
        if (m_verbose)
            log(sender, senderPort, QStringLiteral("malformed request of %1 bytes, ignored").arg(data.size()));
        return;
    }
    const std::string page = servers()->replyPage(*request, m_pageSize);
    if (!m_endpoint.send(QHostAddress(sender), senderPort, QByteArray::fromStdString(page),
                         QHostAddress(destination))) {
        ++m_failed;
        if (m_verbose)
            log(sender, senderPort, m_endpoint.errorString());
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
    log(sender, senderPort, QStringLiteral("region %1, after %2, %3 server%4%5")
                                .arg(request->region)
                                .arg(QString::fromStdString(kestrano::entryText(request->seed)))
                                .arg(listed).arg(listed == 1 ? "" : "s")
                                .arg(last ? QStringLiteral(", end of list") : QString()));
}

// One line of the verbose log about a request; the callers build it only
// when the log is on, so that a busy master spends nothing on it otherwise.
void MasterServer::log(quint32 sender, quint16 senderPort, const QString &what) const
{
    std::fprintf(stderr, "kestrano-master: %s:%u: %s\n", qPrintable(QHostAddress(sender).toString()),
                 senderPort, qPrintable(what));
}

/*
 * Answers master requests with pages from a server index and counts what became of them. The
 * endpoint passes each datagram to admit(), which drops bad shapes and senders over budget;
 * answer() then parses the rest, builds a page and sends it. Both count malformed requests, and a
 * datagram dropped by the first does not reach the second.
 */
#include "MasterServer.h"

#include "MasterRequest.h"
#include "Reply.h"

#include <cstdio>

MasterServer::MasterServer(std::shared_ptr<const kestrano::ServerIndex> servers, std::size_t pageSize,
                           int perMinute, bool verbose, QObject *parent)
    : QObject(parent)
    , m_servers(std::move(servers))
    , m_pageSize(pageSize)
    , m_verbose(verbose)
    , m_limiter(perMinute)
{
    // Requests are small; a flood of them must not hold much memory.
    m_endpoint.setQueueLimit(4 * 1024 * 1024);
    m_endpoint.setBufferSize(int(kestrano::MaxDatagramSize));
    // Set before listen() opens the endpoint, so that no datagram gets past the check.
    m_endpoint.setAdmission([this](const char *data, qint64 size, quint32 sender) {
        return admit(data, size, sender);
    });
    connect(&m_endpoint, &TIdUDPServer::UDPRead, this, &MasterServer::answer);
}

bool MasterServer::listen(const QHostAddress &address, quint16 port)
{
    return m_endpoint.open(address, port);
}

QString MasterServer::summary() const
{
    return QStringLiteral("answered %1 requests, failed to send %2, ignored %3 malformed, refused %4 over budget")
        .arg(m_answered).arg(m_failed).arg(m_malformed.load() + m_endpoint.oversizedCount())
        .arg(m_overBudget.load());
}

// Runs on the endpoint's receive thread: what cannot be a request, and
// what is over its sender's budget, goes no further.
bool MasterServer::admit(const char *data, qint64 size, quint32 sender)
{
    // Comes before the limiter, so that a datagram of the wrong shape does not use up its sender's
    // budget.
    if (!kestrano::looksLikeMasterRequest(std::string_view(data, std::size_t(size)))) {
        ++m_malformed;
        return false;
    }
    if (!m_limiter.allow(sender, RateLimiter::Clock::now())) {
        ++m_overBudget;
        return false;
    }
    return true;
}

void MasterServer::answer(const QByteArray &data, const QHostAddress &sender, quint16 senderPort,
                          const QHostAddress &destination)
{
    const QString from = QStringLiteral("%1:%2").arg(sender.toString()).arg(senderPort);
    // admit() only looks at the shape, so parsing can still fail here, after the budget was
    // charged.
    const auto request = kestrano::parseMasterRequest(std::string_view(data.constData(), data.size()));
    if (!request) {
        ++m_malformed;
        log(QStringLiteral("%1: malformed request of %2 bytes, ignored").arg(from).arg(data.size()));
        return;
    }
    const std::string page = m_servers->replyPage(*request, m_pageSize);
    if (!m_endpoint.send(sender, senderPort, QByteArray::fromStdString(page), destination)) {
        ++m_failed;
        log(QStringLiteral("%1: %2").arg(from, m_endpoint.errorString()));
        return;
    }
    ++m_answered;
    const std::size_t entries = kestrano::replyEntryCount(page);
    // An all-zero last entry marks the end of the list and is no server: three entries ending in
    // it are logged as "2 servers, end of list". The test for entries > 0 keeps the unsigned
    // subtraction from wrapping on an empty page.
    const bool last = entries > 0 && kestrano::replyEntry(page, entries - 1).isZero();
    log(QStringLiteral("%1: region %2, after %3, %4%5")
            .arg(from).arg(request->region)
            .arg(QString::fromStdString(kestrano::entryText(request->seed)))
            .arg(entries - (last ? 1 : 0) == 1 ? QStringLiteral("1 server")
                                                : QStringLiteral("%1 servers").arg(entries - (last ? 1 : 0)))
            .arg(last ? QStringLiteral(", end of list") : QString()));
}

void MasterServer::log(const QString &line) const
{
    if (m_verbose)
        std::fprintf(stderr, "kestrano-master: %s\n", qPrintable(line));
}

#include "MasterServer.h"

#include "MasterRequest.h"

#include <cstdio>

MasterServer::MasterServer(std::vector<kestrano::ServerRecord> servers, std::size_t pageSize,
                           int perMinute, bool verbose, QObject *parent)
    : QObject(parent)
    , m_servers(std::move(servers))
    , m_pageSize(pageSize)
    , m_verbose(verbose)
    , m_limiter(perMinute)
{
    // Requests are small; a flood of them must not hold much memory.
    m_endpoint.setQueueLimit(4 * 1024 * 1024);
    connect(&m_endpoint, &TIdUDPServer::UDPRead, this, &MasterServer::answer);
}

bool MasterServer::listen(const QHostAddress &address, quint16 port)
{
    return m_endpoint.open(address, port);
}

QString MasterServer::summary() const
{
    return QStringLiteral("answered %1 requests, ignored %2 malformed, refused %3 over budget")
        .arg(m_answered).arg(m_malformed).arg(m_overBudget);
}

void MasterServer::answer(const QByteArray &data, const QHostAddress &sender, quint16 senderPort)
{
    const QString from = QStringLiteral("%1:%2").arg(sender.toString()).arg(senderPort);
    if (!m_limiter.allow(sender.toIPv4Address(), RateLimiter::Clock::now())) {
        ++m_overBudget;
        log(QStringLiteral("%1: over budget, refused").arg(from));
        return;
    }
    const auto request = kestrano::parseMasterRequest(std::string_view(data.constData(), data.size()));
    if (!request) {
        ++m_malformed;
        log(QStringLiteral("%1: malformed request of %2 bytes, ignored").arg(from).arg(data.size()));
        return;
    }
    const std::string page = kestrano::replyPage(m_servers, *request, m_pageSize);
    if (!m_endpoint.send(sender, senderPort, QByteArray::fromStdString(page))) {
        log(QStringLiteral("%1: %2").arg(from, m_endpoint.errorString()));
        return;
    }
    ++m_answered;
    log(QStringLiteral("%1: region %2, after %3, %4 entries")
            .arg(from).arg(request->region)
            .arg(QString::fromStdString(kestrano::entryText(request->seed)))
            .arg((page.size() - kestrano::MasterReplyHeader.size()) / kestrano::EntrySize));
}

void MasterServer::log(const QString &line) const
{
    if (m_verbose)
        std::fprintf(stderr, "kestrano-master: %s\n", qPrintable(line));
}

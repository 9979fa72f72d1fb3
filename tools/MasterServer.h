#pragma once

#include "RateLimiter.h"
#include "ServerList.h"
#include "TIdUDPServer.h"

#include <QObject>

// A small master server: answers each valid request with one page of its
// server list, within a request budget per source address. Malformed and
// over-budget requests get no answer; they are only counted.
class MasterServer : public QObject
{
    Q_OBJECT

public:
    MasterServer(std::vector<kestrano::ServerRecord> servers, std::size_t pageSize, int perMinute,
                 bool verbose, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_endpoint.errorString(); }
    // One line with what was answered, ignored and refused.
    QString summary() const;

private:
    void answer(const QByteArray &data, const QHostAddress &sender, quint16 senderPort);
    void log(const QString &line) const;

    std::vector<kestrano::ServerRecord> m_servers;
    std::size_t m_pageSize;
    bool m_verbose;
    RateLimiter m_limiter;
    TIdUDPServer m_endpoint;
    quint64 m_answered = 0;
    quint64 m_malformed = 0;
    quint64 m_overBudget = 0;
};

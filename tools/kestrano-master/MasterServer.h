#pragma once

#include "LineBudget.h"
#include "LogWriter.h"
#include "MasterCounts.h"
#include "RateLimiter.h"
#include "SendBudget.h"
#include "ServerIndex.h"
#include "UdpEndpoint.h"

#include <QMutex>
#include <QObject>

#include <atomic>
#include <memory>

// A small master server: answers each valid request with one page of its
// server list, from the address the request was sent to, within a request
// budget per source network and a ceiling on the bytes a second of all its
// replies. Malformed and refused requests get no answer; they are only
// counted, and a network's first refusal in a minute, and a refusal over the
// ceiling at most once a second, are logged. Requests are refused or answered on the endpoint's receive thread,
// where they arrive: nothing waits in a queue, and a flood of junk takes no
// room from other clients. What it logs is written on a thread of its own
// (LogWriter): a log that is not read drops lines, and holds up no answer.
class MasterServer : public QObject
{
    Q_OBJECT

public:
    // How much it answers, and to whom.
    struct Limits
    {
        std::size_t pageSize = 0;
        int perMinute = 0;   // requests of one network
        int prefixLength = RateLimiter::DefaultPrefix; // which addresses make a network
        std::uint64_t maxSend = 0; // bytes a second of all replies together
    };

    // Answers nothing, listening or not, until setServers() gives it a list.
    MasterServer(const Limits &limits, bool verbose, QObject *parent = nullptr);

    // Serves another list from the next request on; each request is
    // answered from one whole list.
    void setServers(std::shared_ptr<const kestrano::ServerIndex> servers);
    std::shared_ptr<const kestrano::ServerIndex> servers() const;

    bool listen(const QHostAddress &address, quint16 port);
    // Stops answering: once it returns, no request is answered or logged,
    // and what was logged is written.
    void close();
    QString errorString() const { return m_endpoint.errorString(); }
    // The port it answers on, once listening.
    quint16 port() const { return m_endpoint.localPort(); }
    // What it has done since it started. Safe from any thread; each figure
    // is read on its own, so two may be a request apart.
    MasterCounts counts() const;
    // One line with what was answered, ignored and refused, and how often
    // networks shared a budget.
    QString summary() const;

private:
    void answer(std::string_view data, quint32 sender, quint16 senderPort, quint32 destination);
    void refuse(RateLimiter::Verdict verdict, quint32 sender, quint16 senderPort,
                RateLimiter::Clock::time_point now);
    void refuseOverCeiling(quint32 sender, quint16 senderPort, RateLimiter::Clock::time_point now);
    bool mayLogRefusal(RateLimiter::Clock::time_point now);
    void log(quint32 sender, quint16 senderPort, const QString &what);

    // The list is swapped on the owner's thread and read on the receive
    // thread; the lock is held only to copy the pointer.
    mutable QMutex m_serversMutex;
    std::shared_ptr<const kestrano::ServerIndex> m_servers;
    std::size_t m_pageSize;
    bool m_verbose;
    RateLimiter m_limiter; // used on the endpoint's receive thread only
    SendBudget m_sendBudget; // likewise
    std::atomic<quint64> m_answered = 0;
    std::atomic<quint64> m_serversSent = 0;
    std::atomic<quint64> m_bytesSent = 0;
    std::atomic<quint64> m_lastPages = 0;
    std::atomic<quint64> m_failed = 0;
    std::atomic<quint64> m_malformed = 0;
    std::atomic<quint64> m_overBudget = 0;
    std::atomic<quint64> m_overCeiling = 0;
    std::atomic<quint64> m_early = 0;
    LineBudget m_refusalLines; // refusals logged without -v, on the receive thread
    LineBudget m_ceilingLines; // likewise, refusals over the ceiling
    LogWriter m_log; // the receive thread's lines, written off it
    // Last, so that it is closed, and its receive thread ended, before
    // anything that thread touches is destroyed.
    UdpEndpoint m_endpoint;
};

#pragma once

#include "EntrySet.h"
#include "Request.h"
#include "ServerEntry.h"
#include "TIdUDPServer.h"

#include <QObject>
#include <QTimer>

#include <vector>

// Queries one master: a single request and every reply until the master
// falls silent, or with `all` the whole list, page after page, each asked
// for with the last address received as its seed. Either way the end
// marker ends the query at once: the list is complete. Only datagrams with
// the master's reply header count, and a reply that brings nothing new (a
// copy, a late answer to a request asked again) is not taken for the page
// the query waits for.
class QueryClient : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString host;
        quint16 port = 0;
        std::uint8_t region = kestrano::AllRegions;
        kestrano::QueryFilters filters;
        bool all = false;
        int timeoutMs = 3000;
        int retries = 2;
        int maxPages = 10000; // pages (without all: replies) after which the query stops
        std::size_t maxServers = 10000000; // servers after which the query stops
    };

    // How a query ended; but for Interrupted, the values are the tool's exit codes.
    enum Outcome { Complete = 0, NetworkError = 1, NoReply = 3, Partial = 4, OutputError = 5, Interrupted };
    Q_ENUM(Outcome)

    explicit QueryClient(Options options, QObject *parent = nullptr);

    void start();
    // Ends the query at once, asking for nothing more.
    void stop(Outcome outcome);

    // Servers found, each counted once; they are reported, not kept.
    std::size_t serverCount() const { return m_seen.size(); }
    int pages() const { return m_pages; }
    bool complete() const { return m_complete; }
    // Datagrams from the master that were no reply, or brought nothing new.
    int ignoredCount() const { return m_ignored; }
    QString errorString() const { return m_error; }
    // Whether the system said that nothing listens on the master's port,
    // in answer to the last request.
    bool unreachable() const { return m_unreachable; }
    // Why a Partial query stopped before the end of the list.
    enum class StopReason { None, PageLimit, ServerLimit, MasterSilent, MasterGone, NoServers };
    StopReason stopReason() const { return m_stopReason; }

signals:
    // New entries of one reply, in reply order; none is reported twice.
    void entriesFound(const std::vector<kestrano::ServerEntry> &entries);
    // The master has not answered the last request, or nothing listens on
    // its port (unreachable()); another request follows after delayMs.
    void waiting(int retry, int delayMs);
    void finished(QueryClient::Outcome outcome);

private:
    void request();
    void onReply(const QByteArray &data);
    void onSilence();
    void onUnreachable(const QHostAddress &address, quint16 port);
    void askAgainOrEnd(int firstWaitMs);
    void finish(Outcome outcome);
    void finishPartial(StopReason reason);

    Options m_options;
    TIdUDPServer m_endpoint;
    QHostAddress m_master; // resolved once, so that every page goes to the same address
    QTimer m_silence;
    QTimer m_backoff;
    kestrano::ServerEntry m_seed;
    int m_retry = 0;
    int m_pages = 0;
    int m_ignored = 0;
    bool m_replied = false; // a reply of the master's came, new or not
    bool m_complete = false;
    bool m_unreachable = false;
    bool m_finished = false;
    QString m_error;
    StopReason m_stopReason = StopReason::None;
    kestrano::EntrySet m_seen;
};

#pragma once

#include "PagedQuery.h"
#include "ServerEntry.h"
#include "TIdUDPServer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <vector>

// Queries one master: the socket, the timer and the clock around a
// PagedQuery, which decides what is asked for and when, and which replies
// count. Only datagrams from the master's address and port reach it.
class QueryClient : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString host;
        quint16 port = 0;
        kestrano::PagedQuery::Settings paging;
        kestrano::QueryFilters filters; // as paging.filter reads them
    };

    // How a query ended; but for Interrupted, the values are the tool's exit codes.
    enum Outcome { Complete = 0, NetworkError = 1, NoReply = 3, Partial = 4, OutputError = 5, Interrupted };
    Q_ENUM(Outcome)

    explicit QueryClient(Options options, QObject *parent = nullptr);

    void start();
    // Ends the query at once, asking for nothing more.
    void stop(Outcome outcome);

    // How far the query got, and for a Partial one, why it stopped.
    const kestrano::PagedQuery &paging() const { return m_paging; }
    QString errorString() const { return m_error; }

signals:
    // New entries of one reply, in reply order; none is reported twice.
    void entriesFound(const std::vector<kestrano::ServerEntry> &entries);
    // The master has not answered the last request, or nothing listens on
    // its port (paging().refused()); another request follows after delayMs.
    void waiting(int retry, int delayMs);
    void finished(QueryClient::Outcome outcome);

private:
    void onReply(const QByteArray &data, const QHostAddress &sender, quint16 senderPort);
    void onUnreachable(const QHostAddress &address, quint16 port);
    void onDeadline();
    void follow(const kestrano::PagedQuery::Step &step);
    void finish(Outcome outcome);

    Options m_options;
    kestrano::PagedQuery m_paging;
    TIdUDPServer m_endpoint;
    QHostAddress m_master; // resolved once, so that every page goes to the same address
    QTimer m_deadline;
    QElapsedTimer m_clock;
    bool m_finished = false;
    QString m_error;
};

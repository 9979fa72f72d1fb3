#pragma once

#include "LineBudget.h"
#include "MetricsText.h"

#include <QHostAddress>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>

class LogWriter;
class MasterServer;
struct MHD_Daemon;

// Serves the master's figures at /metrics over HTTP, in Prometheus's text
// format, for a Prometheus server to scrape. The port faces whoever can
// reach it, so what it may cost is bounded: at most 16 connections, 4 from
// one address, each closed after 10 s idle and given 32 KiB for its
// request; GET and HEAD of /metrics only, and a request with a body is
// refused unread. It answers on a thread of its own, never the main loop's
// nor the master's receive thread, and reads the master's counters without
// a lock, so that no scrape holds up an answer; the list and the facts of
// its loads it reads as one value, so that a scrape is one moment of them.
// With no descriptor left for a connection, and none open, it takes none
// for a second at a time, and says so once, until one is taken again. It
// serves over libmicrohttpd.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    // Logs to log, which outlives it.
    MetricsServer(const MasterServer &master, LogWriter &log, QObject *parent = nullptr);
    ~MetricsServer() override;

    // Listens on address and port (0: one the system picks); whether it
    // can, with the reason in errorString() when not.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error; }
    // The port it listens on, once listening.
    quint16 port() const { return m_port; }

    // The text of a scrape; from any thread.
    QByteArray text() const;
    // What the HTTP server says went wrong: kept while it starts (for
    // errorString()), then logged, a line a second at most. Its words may
    // hold a request's (a path, percent-decoded): they are logged printable.
    void log(const QByteArray &line);
    // On the server's thread: accept() found no descriptor left and no
    // connection is open. Waits a second, or until the server stops.
    void waitForDescriptors();
    // On the server's thread: a connection was taken, so descriptors are back.
    void tookConnection() { m_short = false; }
    // Whether the server is waiting for descriptors to come back.
    bool isShort() const { return m_short; }

private:
    kestrano::MasterFigures figures() const;

    const MasterServer &m_master;
    LogWriter &m_log;
    QString m_error;
    quint16 m_port = 0;
    MHD_Daemon *m_daemon = nullptr;
    std::atomic<bool> m_serving = false;
    kestrano::LineBudget m_logLines{1}; // used on the server's thread only
    bool m_short = false;     // likewise
    std::mutex m_stopMutex;
    std::condition_variable m_stopped;
    bool m_stopping = false; // under m_stopMutex
};

#pragma once

#include "MetricsText.h"

#include <QHostAddress>
#include <QObject>

class ListReloader;
class MasterServer;
struct ServerListFile;

// Serves the master's figures at /metrics over HTTP, in Prometheus's text
// format, for a Prometheus server to scrape. It answers on the thread it
// lives on (the main one), never on the master's receive thread, and reads
// the master's counters without a lock, so that no scrape holds up an
// answer. The loads of the list it counts itself, from the reloader.
// Serving takes Qt HTTP Server; a build without it counts, but cannot listen.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    MetricsServer(const MasterServer &master, const ListReloader &reloader, QObject *parent = nullptr);

    // Listens on address and port (0: one the system picks); whether it
    // can, with the reason in errorString() when not.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return m_error; }
    // Whether this build can serve the figures at all.
    static bool isAvailable();
    // The port it listens on, once listening.
    quint16 port() const { return m_port; }

private:
    void count(const ServerListFile &list);
    MasterFigures figures() const;

    const MasterServer &m_master;
    QString m_error;
    quint16 m_port = 0;
    MasterFigures m_loads; // the figures of the list's loads; the rest is read at each scrape
    bool m_started = false;
};

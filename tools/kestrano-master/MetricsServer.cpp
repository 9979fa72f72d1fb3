/*
 * Gathers the master's figures afresh for each scrape and renders them as text, keeping nothing
 * between calls.
 */
#include "MetricsServer.h"

#include "MasterServer.h"
#include "ProcessFigures.h"

MetricsServer::MetricsServer(const MasterServer &master, LogWriter &log, QObject *parent)
    : QObject(parent)
    , m_master(master)
    , m_log(log)
{
}

QByteArray MetricsServer::text() const
{
    return QByteArray::fromStdString(kestrano::metricsText(figures()));
}

kestrano::MasterFigures MetricsServer::figures() const
{
    kestrano::MasterFigures figures;
    // The list and its loads of one moment, whatever a load publishes meanwhile.
    const auto served = m_master.served();
    // With no list the count is 0; the null check must come before size().
    figures.servers = served->servers ? served->servers->size() : 0;
    figures.loads = served->loads;
    // Read after served and apart from it, so the counters may be slightly newer than the list.
    figures.counts = m_master.counts();
    figures.process = processFigures();
    return figures;
}

#include "MetricsServer.h"

#include "ListReloader.h"
#include "MasterServer.h"
#include "ProcessFigures.h"

#include <QDateTime>

MetricsServer::MetricsServer(const MasterServer &master, const ListReloader &reloader, QObject *parent)
    : QObject(parent)
    , m_master(master)
{
    connect(&reloader, &ListReloader::loaded, this, &MetricsServer::count);
}

// The first load is the start-up's; every later one is a reload. A file
// that looks half written is waited for: that is no failure.
void MetricsServer::count(const ServerListFile &list)
{
    if (list.unfinished)
        return;
    const QMutexLocker locker(&m_loadsLock);
    m_loads.lastReloadTaken = bool(list.index);
    if (!list.index) {
        ++m_loads.failedReloads;
        return;
    }
    if (m_started)
        ++m_loads.reloads;
    m_started = true;
    m_loads.loadedAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    m_loads.loadSeconds = double(list.loadMs) / 1000;
}

QByteArray MetricsServer::text() const
{
    return QByteArray::fromStdString(kestrano::metricsText(figures()));
}

kestrano::MasterFigures MetricsServer::figures() const
{
    kestrano::MasterFigures figures;
    {
        const QMutexLocker locker(&m_loadsLock);
        figures.loads = m_loads;
    }
    figures.counts = m_master.counts();
    if (const auto served = m_master.servers())
        figures.servers = served->size();
    figures.process = processFigures();
    return figures;
}

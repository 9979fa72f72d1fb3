/*
 * Turns file changes and explicit requests into loads that run one at a time on a worker thread. A
 * watcher event that alters the file's stamp starts the settle timer, whose timeout calls
 * reload(). The worker posts its result back to the object's thread, where the flags are read and
 * written, so they need no lock.
 */
#include "ListReloader.h"

#include <QFileInfo>

namespace {

// How long a changed file must stay unchanged before it is loaded.
constexpr int SettleMs = 200;

} // namespace

ListReloader::ListReloader(const QString &fileName, QObject *parent)
    : QObject(parent)
    , m_fileName(QFileInfo(fileName).absoluteFilePath())
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &ListReloader::reload);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ListReloader::onWatched);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ListReloader::onWatched);
    m_watcher.addPath(QFileInfo(m_fileName).absolutePath());
    m_watcher.addPath(m_fileName);
    // Taken after the watches are set, as the state that later events are compared with.
    m_seen = stamp();
}

ListReloader::~ListReloader()
{
    // The worker uses this object, so it must end before the members go.
    if (m_loader.joinable())
        m_loader.join();
}

void ListReloader::reload()
{
    if (m_loading) {
        // Any number of requests during a load lead to just one more.
        m_again = true;
        return;
    }
    startLoad();
}

ListReloader::Stamp ListReloader::stamp() const
{
    const QFileInfo info(m_fileName);
    return {info.exists(), info.size(), info.lastModified()};
}

void ListReloader::onWatched()
{
    // A file replaced by a rename is a new file: watch that one.
    if (!m_watcher.files().contains(m_fileName) && QFileInfo::exists(m_fileName))
        m_watcher.addPath(m_fileName);
    const Stamp now = stamp();
    if (now == m_seen)
        return; // another file in the folder
    m_seen = now;
    // Restarts a running timer, so the delay counts from the latest change.
    m_settle.start();
}

void ListReloader::startLoad()
{
    // Assigning to a joinable std::thread would end the program.
    if (m_loader.joinable())
        m_loader.join();
    m_loading = true;
    m_loader = std::thread([this, fileName = m_fileName] {
        const ServerListFile list = ServerListFile::load(fileName);
        QMetaObject::invokeMethod(this, [this, list] { onLoaded(list); }, Qt::QueuedConnection);
    });
}

void ListReloader::onLoaded(const ServerListFile &list)
{
    m_loading = false;
    emit loaded(list);
    if (m_again) {
        m_again = false;
        startLoad();
    }
}

#include "ListReloader.h"

#include <QFileInfo>

namespace {

// How long a changed file must stay unchanged before it is loaded.
constexpr int SettleMs = 200;

// What a reload asks of the file: the last line whole; and, when the
// watcher found the change, some text at all.
constexpr ServerListFile::Checks RequestedReload{.lastLineEnded = true, .notEmpty = false};
constexpr ServerListFile::Checks WatchedReload{.lastLineEnded = true, .notEmpty = true};

} // namespace

ListReloader::ListReloader(const QString &fileName, QObject *parent)
    : QObject(parent)
    , m_fileName(QFileInfo(fileName).absoluteFilePath())
    , m_returnAddress(std::make_shared<ReturnAddress>(this))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] { request(WatchedReload); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ListReloader::onWatched);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ListReloader::onWatched);
    m_watcher.addPath(QFileInfo(m_fileName).absolutePath());
    m_watcher.addPath(m_fileName);
    m_seen = FileStamp::of(m_fileName);
}

ListReloader::~ListReloader()
{
    m_returnAddress->forget();
    if (m_loading)
        m_loader.detach();
    else if (m_loader.joinable())
        m_loader.join();
}

void ListReloader::start()
{
    request({});
}

void ListReloader::reload()
{
    request(RequestedReload);
}

void ListReloader::request(ServerListFile::Checks checks)
{
    if (m_loading) {
        m_again = true;
        m_nextChecks = checks;
        return;
    }
    startLoad(checks);
}

void ListReloader::onWatched()
{
    // A file replaced by a rename is a new file: watch that one.
    if (!m_watcher.files().contains(m_fileName) && QFileInfo::exists(m_fileName))
        m_watcher.addPath(m_fileName);
    const FileStamp now = FileStamp::of(m_fileName);
    if (now == m_seen)
        return; // another file in the folder
    m_seen = now;
    m_settle.start();
}

void ListReloader::startLoad(ServerListFile::Checks checks)
{
    if (m_loader.joinable())
        m_loader.join(); // the last load has delivered its result: it is ending
    m_loading = true;
    emit loading();
    m_loader = std::thread([this, returnAddress = m_returnAddress, fileName = m_fileName, checks] {
        const ServerListFile list = ServerListFile::load(fileName, checks);
        returnAddress->post([this, list] { onLoaded(list); });
    });
}

void ListReloader::onLoaded(const ServerListFile &list)
{
    m_loading = false;
    emit loaded(list);
    if (m_again) {
        m_again = false;
        startLoad(m_nextChecks);
    }
}

#include "ListReloader.h"

#include <QFileInfo>

#include <algorithm>
#include <system_error>

namespace {

// How long a changed file must stay unchanged before it is loaded.
constexpr int SettleMs = 200;

// The waits before a failed reload is tried again: the first, and the
// longest it doubles to, so that a shortage that lasts costs a line a minute.
constexpr int FirstRetryMs = 1000;
constexpr int LongestRetryMs = 60000;

// A reload asked for (SIGHUP, systemctl reload) takes the file as it is, as
// the start does: the operator says it is ready. One the watcher starts may
// find a writer at work, so it takes only a file whose last line is whole and
// that holds some text.
constexpr ServerListFile::Checks RequestedReload{.lastLineEnded = false, .notEmpty = false};
constexpr ServerListFile::Checks WatchedReload{.lastLineEnded = true, .notEmpty = true};

// Two requests made one: what either would take is taken, so that no
// request asked for is lost behind a stricter one.
ServerListFile::Checks leastStrict(ServerListFile::Checks a, ServerListFile::Checks b)
{
    return {.lastLineEnded = a.lastLineEnded && b.lastLineEnded, .notEmpty = a.notEmpty && b.notEmpty};
}

ListReloader::Cause both(ListReloader::Cause a, ListReloader::Cause b)
{
    return {.fileChanged = a.fileChanged || b.fileChanged, .asked = a.asked || b.asked};
}

} // namespace

ListReloader::ListReloader(const QString &fileName, QObject *parent)
    : QObject(parent)
    , m_fileName(QFileInfo(fileName).absoluteFilePath())
    , m_returnAddress(std::make_shared<ReturnAddress>(this))
    , m_retryMs(FirstRetryMs)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, [this] { request(WatchedReload, {.fileChanged = true}); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { request(m_retryChecks, m_retryCause); });
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ListReloader::onWatched);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &ListReloader::onWatched);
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
    addWatch(QFileInfo(m_fileName).absolutePath());
    watchFile(m_seen);
    request({}, {});
}

void ListReloader::reload()
{
    // The load asked for reads the file after the change the watcher waits
    // to settle: that wait is over.
    m_settle.stop();
    request(RequestedReload, {.asked = true});
}

void ListReloader::request(ServerListFile::Checks checks, Cause cause)
{
    // This load reads the file anew: a retry waiting would read it again.
    m_retry.stop();
    if (m_loading) {
        m_nextChecks = m_again ? leastStrict(m_nextChecks, checks) : checks;
        m_nextCause = m_again ? both(m_nextCause, cause) : cause;
        m_again = true;
        return;
    }
    startLoad(checks, cause);
}

void ListReloader::onWatched()
{
    const FileStamp now = FileStamp::of(m_fileName);
    watchFile(now);
    if (now == m_seen)
        return; // another file in the folder
    m_seen = now;
    m_settle.start();
}

// Keeps the watch on the file the path names. A file replaced by a rename is
// a new file, and the old one's watch may live on while another link or an
// open descriptor (tail -f, less, a backup) keeps that file: its changes are
// no longer the list's.
void ListReloader::watchFile(const FileStamp &now)
{
    const bool watching = m_watcher.files().contains(m_fileName);
    if (watching && now.isSameFile(m_watched))
        return;
    if (watching)
        m_watcher.removePath(m_fileName);
    m_watched = now;
    if (now.exists)
        addWatch(m_fileName);
}

// Qt tells of a watch it cannot set in its own words, on its own line; the
// master tells it once, in its own, with what to do.
void ListReloader::addWatch(const QString &path)
{
    // What another thread logs in this short while is lost with it.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const bool added = m_watcher.addPath(path);
    qInstallMessageHandler(previous);
    // A list that cannot be read is told of by its load; a missing one is
    // watched for through its folder.
    const QFileInfo info(path);
    const bool loadTells = path == m_fileName && !info.isReadable();
    if (added || m_toldCannotWatch || !info.exists() || loadTells)
        return;
    m_toldCannotWatch = true;
    emit cannotWatch(path, info.isReadable()
                               ? tr("the system's limit of watched files is reached (fs.inotify.max_user_watches)")
                               : tr("it is not readable"));
}

void ListReloader::startLoad(ServerListFile::Checks checks, Cause cause)
{
    if (m_loader.joinable())
        m_loader.join(); // the last load has delivered its result: it is ending
    m_loading = true;
    emit loading();
    try {
        m_loader = std::thread([this, returnAddress = m_returnAddress, fileName = m_fileName, checks, cause] {
            const ServerListFile list = ServerListFile::load(fileName, checks);
            returnAddress->post([this, list, checks, cause] { onLoaded(list, checks, cause); });
        });
    } catch (const std::system_error &error) {
        // No thread to be had (memory, the system's limit of threads): a
        // load that failed, told as one, after this call as a load's result is.
        const ServerListFile list = ServerListFile::notLoaded(
            m_fileName, tr("cannot start the load, as %1").arg(QString::fromLocal8Bit(error.code().message())));
        m_returnAddress->post([this, list, checks, cause] { onLoaded(list, checks, cause); });
    }
}

void ListReloader::onLoaded(const ServerListFile &list, ServerListFile::Checks checks, Cause cause)
{
    m_loading = false;
    const bool reload = cause.fileChanged || cause.asked; // a failed start ends the program
    if (reload && !list.index && list.mayPass && !m_again)
        retryLater(checks, cause);
    else if (list.index || !list.mayPass)
        m_retryMs = FirstRetryMs;
    emit loaded(list, cause);
    if (m_again) {
        m_again = false;
        startLoad(m_nextChecks, m_nextCause);
    }
}

// Tries the load again after a wait, twice the last one's; the checks of
// the request that failed are kept, as is what started it.
void ListReloader::retryLater(ServerListFile::Checks checks, Cause cause)
{
    m_retryChecks = checks;
    m_retryCause = cause;
    m_retry.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, LongestRetryMs);
}

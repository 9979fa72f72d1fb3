#pragma once

#include "FileStamp.h"
#include "ReturnAddress.h"
#include "ServerListFile.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <memory>
#include <thread>

// Loads a server list file: at start, again when asked, and when the file
// changes, written in place or replaced by a rename as editors and mv do
// (the folder is watched, not just the file, and the watch follows the file
// the path names). A load runs on a thread of its own, so that the list
// loaded before goes on being served meanwhile. The start and a reload asked
// for take the file as it is; one the watcher starts takes only a file whose
// last line is whole and that is not empty, since a writer at work leaves it
// so. Requests made while a load runs are merged into one load that takes
// what any of them would. A reload that fails for a reason that can pass
// (descriptors, memory, an I/O error) is tried again, each time after twice
// the wait before, until it is taken or another request comes: a change is
// never lost because the system was short of something when it came.
class ListReloader : public QObject
{
    Q_OBJECT

public:
    // What started a load again; requests merged into one load add theirs up.
    struct Cause
    {
        bool fileChanged = false; // the watcher saw the file change
        bool asked = false;       // reload() was called
    };

    explicit ListReloader(const QString &fileName, QObject *parent = nullptr);
    // Waits for no load: one still running is abandoned, and its result goes nowhere.
    ~ListReloader() override;

    // Loads the file for the first time, as it is.
    void start();
    // Loads the file again; a load already running is followed by another.
    void reload();
    bool isLoading() const { return m_loading; }
    // How long until a failed reload is tried again; 0 when none is to be.
    int retryInMs() const { return m_retry.isActive() ? m_retry.interval() : 0; }

signals:
    // A load begins.
    void loading();
    // The first time a change cannot be watched: path cannot be, for reason.
    void cannotWatch(const QString &path, const QString &reason);
    // On the reloader's thread, with the result of one load and what
    // started it (nothing, for the first).
    void loaded(const ServerListFile &list, ListReloader::Cause cause);

private:
    void onWatched();
    void watchFile(const FileStamp &now);
    void addWatch(const QString &path);
    void request(ServerListFile::Checks checks, Cause cause);
    void startLoad(ServerListFile::Checks checks, Cause cause);
    void onLoaded(const ServerListFile &list, ServerListFile::Checks checks, Cause cause);
    void retryLater(ServerListFile::Checks checks, Cause cause);

    QString m_fileName;
    QFileSystemWatcher m_watcher;
    QTimer m_settle; // a change comes in several writes: load once they stop
    FileStamp m_seen;
    FileStamp m_watched; // the file the watch is on
    bool m_toldCannotWatch = false;
    std::shared_ptr<ReturnAddress> m_returnAddress; // shared with the load threads
    std::thread m_loader;
    bool m_loading = false;
    bool m_again = false;
    ServerListFile::Checks m_nextChecks;
    Cause m_nextCause;
    QTimer m_retry; // a reload that failed for a reason that can pass
    ServerListFile::Checks m_retryChecks;
    Cause m_retryCause;
    int m_retryMs; // the wait before the next retry
};

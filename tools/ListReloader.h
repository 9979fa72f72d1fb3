#pragma once

#include "ServerListFile.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <thread>

// Loads a server list file again when asked, and when the file changes:
// written in place, or replaced by a rename as editors and mv do (the folder
// is watched, not just the file). A load runs on a thread of its own, so
// that the list loaded before goes on being served meanwhile.
class ListReloader : public QObject
{
    Q_OBJECT

public:
    explicit ListReloader(const QString &fileName, QObject *parent = nullptr);
    ~ListReloader() override;

    // Loads the file again; a load already running is followed by another.
    void reload();

signals:
    // On the reloader's thread, with the result of one load.
    void loaded(const ServerListFile &list);

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = 0;
        QDateTime modified;
        bool operator==(const Stamp &) const = default;
    };

    Stamp stamp() const;
    void onWatched();
    void startLoad();
    void onLoaded(const ServerListFile &list);

    QString m_fileName;
    QFileSystemWatcher m_watcher;
    QTimer m_settle; // a change comes in several writes: load once they stop
    Stamp m_seen;
    std::thread m_loader;
    bool m_loading = false;
    bool m_again = false;
};

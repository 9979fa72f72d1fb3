#pragma once

#include "ServerIndex.h"

#include <QString>
#include <QStringList>

#include <memory>

// A server list file, read and indexed.
struct ServerListFile
{
    QString fileName;
    std::shared_ptr<const kestrano::ServerIndex> index; // null when it did not load
    QStringList errors;     // "FILE:LINE: why" or "FILE: why", the first kestrano::MaxKeptListErrors of them
    qsizetype errorCount = 0;
    std::size_t serversRead = 0; // from the lines that are good, whether or not it loaded
    bool unfinished = false;     // not taken, as it looks half written: to be waited for, not a failure
    bool mayPass = false;        // not read, for a reason that can pass (descriptors, memory, I/O): worth trying again
    qint64 loadMs = 0;

    // What a file must be, beyond a valid list, to be taken.
    struct Checks
    {
        bool lastLineEnded = false; // its last line ends with a line break
        bool notEmpty = false;      // it holds some text
    };

    // Reads a regular file only: anything else is refused, at once (see
    // RegularFile). Reads it twice, a chunk of whole lines at a time, no
    // further than a line longer than a list may hold, so that a file
    // without line breaks cannot fill memory: first to check every line and
    // count the servers, holding nothing a server; then, for a list that
    // loads, to take its servers into room made for exactly that many, which
    // the index sorts in place. A malformed line does not stop the read:
    // every one is counted. A load that cannot get its memory fails, for
    // a reason that can pass, and never throws. Blocks; safe on any thread.
    static ServerListFile load(const QString &fileName, Checks checks);
    // A load that failed before it began, for a reason that can pass.
    static ServerListFile notLoaded(const QString &fileName, const QString &why);

    // The errors to tell, then "FILE: and N more" for the rest.
    QStringList report() const;

private:
    static ServerListFile read(const QString &fileName, Checks checks);
    void addError(const QString &error);
};

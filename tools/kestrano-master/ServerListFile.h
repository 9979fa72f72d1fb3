#pragma once

#include "ServerIndex.h"

#include <QString>

#include <memory>

// A server list file, read and indexed.
struct ServerListFile
{
    std::shared_ptr<const kestrano::ServerIndex> index; // null when it did not load
    QString error;                                      // "FILE:LINE: why", or "FILE: why"
    qint64 loadMs = 0;

    // What a file must be, beyond a valid list, to be taken.
    struct Checks
    {
        bool lastLineEnded = false; // its last line ends with a line break
        bool notEmpty = false;      // it holds some text
    };

    // Reads whole lines, no further than one longer than a list may hold,
    // so that a file without line breaks cannot fill memory; then parses and
    // indexes them. Blocks; safe on any thread.
    static ServerListFile load(const QString &fileName, Checks checks);
};

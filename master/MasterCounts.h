#pragma once

#include <QtGlobal>

// What a master has done with the requests it got since it started: what
// it answered, what it sent, and what it refused or ignored, and why.
struct MasterCounts
{
    quint64 answered = 0;
    quint64 serversSent = 0;
    quint64 bytesSent = 0;
    quint64 lastPages = 0; // answers that reached the end of the list
    quint64 failed = 0;
    quint64 malformed = 0;
    quint64 overBudget = 0; // over their source network's budget
    quint64 shared = 0; // requests that found their budget drawn on by another network
    quint64 early = 0;  // valid-looking requests that came before the list was whole
    quint64 overCeiling = 0; // over the ceiling on the bytes a second of all replies
    quint64 logDropped = 0; // log lines dropped: the log was behind, or would not take them
};

#pragma once

#include "ServerEntry.h"

#include <QJsonObject>

#include <string>
#include <vector>

// Writes the servers to standard output as they arrive, holding none of
// them: one a.b.c.d:port line each, or one JSON document streamed, the
// query first, then the entries, then the pages and whether the list is
// complete. A failed write is kept: nothing more is written after it.
class ListPrinter
{
public:
    enum class Format { Text, Json };

    ListPrinter(Format format, QJsonObject query);

    // Writes entries; whether all of it reached standard output.
    bool print(const std::vector<kestrano::ServerEntry> &entries);
    // Ends the output (JSON: the closing fields); whether it was written.
    bool finish(int pages, bool complete);
    // errno of the write that failed; 0 when none did.
    int error() const { return m_error; }

private:
    bool write(const std::string &text);
    bool openDocument();

    Format m_format;
    QJsonObject m_query;
    bool m_opened = false;     // JSON: the document's head is written
    bool m_anyEntry = false;   // JSON: an entry is written, so the next needs a comma
    int m_error = 0;
};

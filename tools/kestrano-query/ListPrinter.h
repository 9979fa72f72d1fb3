#pragma once

#include "ServerEntry.h"

#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

// Writes the servers to standard output as they arrive, holding none of
// them but one: one a.b.c.d:port line each (text); a header and one
// address,port row each (csv); one JSON object a line (jsonl); or one JSON
// document streamed, the query first, then the entries, then the pages and
// whether the list is complete (json). Each write ends at the end of a
// line, so that a progress line drawn on the same terminal between two
// writes never cuts into one; that is why the document's last entry so far
// waits for the next, which decides whether a comma follows it. A failed
// write is kept: nothing more is written after it.
class ListPrinter
{
public:
    enum class Format { Text, Csv, Json, JsonLines };

    ListPrinter(Format format, QJsonObject query);

    // Writes entries; whether all of it reached standard output.
    bool print(const std::vector<kestrano::ServerEntry> &entries);
    // Ends the output (csv: the header at least; json: the entry held back
    // and the closing fields); whether it was written.
    bool finish(int pages, bool complete);
    // errno of the write that failed; 0 when none did.
    int error() const { return m_error; }

private:
    void appendHead(std::string &text);
    void appendEntry(std::string &text, const kestrano::ServerEntry &entry);
    void appendHeldBack(std::string &text, bool followed);
    bool write(const std::string &text);

    Format m_format;
    QJsonObject m_query;
    bool m_opened = false; // csv and json: the head is written
    std::optional<kestrano::ServerEntry> m_heldBack; // json: the last entry, not yet written
    int m_error = 0;
};

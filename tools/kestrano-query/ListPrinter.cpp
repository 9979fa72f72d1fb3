#include "ListPrinter.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>

namespace {

// Splits the "a.b.c.d:port" just appended to text into the address and the
// port, with `between` in place of the colon: the last one in text.
void splitAtPort(std::string &text, const char *between)
{
    // Erased, then put in: GCC 12 at -O3 warns of a replace() here that
    // cannot overlap (-Wrestrict).
    const std::size_t colon = text.rfind(':');
    text.erase(colon, 1);
    text.insert(colon, between);
}

// One entry as JSON, the same object in jsonl's lines and json's entries:
// {"address": "a.b.c.d", "port": N}.
void appendEntryObject(std::string &text, const kestrano::ServerEntry &entry)
{
    text += "{\"address\": \"";
    kestrano::appendEntryText(text, entry);
    splitAtPort(text, "\", \"port\": ");
    text += '}';
}

} // namespace

ListPrinter::ListPrinter(Format format, QJsonObject query)
    : m_format(format)
    , m_query(std::move(query))
{
}

bool ListPrinter::print(const std::vector<kestrano::ServerEntry> &entries)
{
    std::string text;
    text.reserve(entries.size() * (kestrano::MaxEntryTextSize + 32));
    appendHead(text);
    for (const kestrano::ServerEntry &entry : entries)
        appendEntry(text, entry);
    return write(text);
}

bool ListPrinter::finish(int pages, bool complete)
{
    std::string text;
    appendHead(text);
    if (m_format == Format::Json) {
        appendHeldBack(text, false);
        text += "    ],\n    \"pages\": " + std::to_string(pages) + ",\n";
        text += std::string("    \"complete\": ") + (complete ? "true" : "false") + "\n}\n";
    }
    return write(text);
}

// What comes before the first entry, once: csv's header; the document's
// head, with the query indented as the rest.
void ListPrinter::appendHead(std::string &text)
{
    if (m_opened)
        return;
    m_opened = true;
    if (m_format == Format::Csv) {
        text += "address,port\n";
    } else if (m_format == Format::Json) {
        QByteArray query = QJsonDocument(m_query).toJson(QJsonDocument::Indented).trimmed();
        query.replace("\n", "\n    ");
        text += "{\n    \"query\": " + query.toStdString() + ",\n    \"entries\": [\n";
    }
}

void ListPrinter::appendEntry(std::string &text, const kestrano::ServerEntry &entry)
{
    switch (m_format) {
    case Format::Text:
        kestrano::appendEntryText(text, entry);
        text += '\n';
        break;
    case Format::Csv:
        kestrano::appendEntryText(text, entry);
        splitAtPort(text, ",");
        text += '\n';
        break;
    case Format::JsonLines:
        appendEntryObject(text, entry);
        text += '\n';
        break;
    case Format::Json:
        appendHeldBack(text, true);
        m_heldBack = entry;
        break;
    }
}

// json: the entry held back, with a comma when another follows it.
void ListPrinter::appendHeldBack(std::string &text, bool followed)
{
    if (!m_heldBack)
        return;
    text += "        ";
    appendEntryObject(text, *m_heldBack);
    text += followed ? ",\n" : "\n";
    m_heldBack.reset();
}

bool ListPrinter::write(const std::string &text)
{
    if (m_error != 0)
        return false;
    if (text.empty())
        return true;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return true;
    m_error = errno != 0 ? errno : EIO;
    return false;
}

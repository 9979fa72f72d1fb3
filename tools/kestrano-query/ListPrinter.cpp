#include "ListPrinter.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>

ListPrinter::ListPrinter(Format format, QJsonObject query)
    : m_format(format)
    , m_query(std::move(query))
{
}

bool ListPrinter::print(const std::vector<kestrano::ServerEntry> &entries)
{
    if (m_format == Format::Json && !openDocument())
        return false;
    std::string text;
    text.reserve(entries.size() * (kestrano::MaxEntryTextSize + 12));
    for (const kestrano::ServerEntry &entry : entries) {
        if (m_format == Format::Json) {
            text += m_anyEntry ? ",\n        \"" : "\n        \"";
            kestrano::appendEntryText(text, entry);
            text += '"';
            m_anyEntry = true;
        } else {
            kestrano::appendEntryText(text, entry);
            text += '\n';
        }
    }
    return write(text);
}

bool ListPrinter::finish(int pages, bool complete)
{
    if (m_format == Format::Text)
        return m_error == 0;
    if (!openDocument())
        return false;
    std::string tail = m_anyEntry ? "\n    ],\n" : "],\n";
    tail += "    \"pages\": " + std::to_string(pages) + ",\n";
    tail += std::string("    \"complete\": ") + (complete ? "true" : "false") + "\n}\n";
    return write(tail);
}

// The head of the document, once: the query, indented as the rest.
bool ListPrinter::openDocument()
{
    if (m_opened)
        return m_error == 0;
    m_opened = true;
    QByteArray query = QJsonDocument(m_query).toJson(QJsonDocument::Indented).trimmed();
    query.replace("\n", "\n    ");
    return write("{\n    \"query\": " + query.toStdString() + ",\n    \"entries\": [");
}

bool ListPrinter::write(const std::string &text)
{
    if (m_error != 0)
        return false;
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return true;
    m_error = errno != 0 ? errno : EIO;
    return false;
}

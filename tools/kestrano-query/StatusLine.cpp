#include "StatusLine.h"

#include <cstdio>

StatusLine::StatusLine(Mode mode, bool escapes)
    : m_mode(mode)
    , m_escapes(escapes)
{
}

void StatusLine::progress(const QString &text)
{
    if (m_mode != Mode::InPlace)
        return;
    m_progress = text;
    show(text, true);
}

void StatusLine::notice(const QString &text)
{
    if (m_mode != Mode::Silent)
        show(text, m_mode == Mode::InPlace);
}

void StatusLine::lastingNotice(const QString &text)
{
    if (m_mode == Mode::Silent)
        return;
    show(text, false);
    if (m_mode == Mode::InPlace && !m_progress.isEmpty())
        show(m_progress, true);
}

void StatusLine::show(const QString &text, bool inPlace)
{
    clear();
    const QString line = QStringLiteral("kestrano-query: ") + text;
    std::fprintf(stderr, "%s%s", qPrintable(line), inPlace ? "" : "\n");
    std::fflush(stderr);
    m_drawnWidth = inPlace ? int(line.size()) : 0;
}

void StatusLine::clear()
{
    if (m_drawnWidth == 0)
        return;
    if (m_escapes)
        std::fputs("\r\033[K", stderr);
    else
        std::fprintf(stderr, "\r%*s\r", m_drawnWidth, "");
    // A repeated clear() then writes nothing.
    m_drawnWidth = 0;
}

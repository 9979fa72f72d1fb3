#include "StatusLine.h"

#include <cstdio>

StatusLine::StatusLine(Mode mode)
    : m_mode(mode)
{
}

void StatusLine::progress(const QString &text)
{
    if (m_mode == Mode::InPlace)
        show(text);
}

void StatusLine::notice(const QString &text)
{
    if (m_mode != Mode::Silent)
        show(text);
}

void StatusLine::show(const QString &text)
{
    clear();
    const bool inPlace = m_mode == Mode::InPlace;
    std::fprintf(stderr, "kestrano-query: %s%s", qPrintable(text), inPlace ? "" : "\n");
    std::fflush(stderr);
    m_drawn = inPlace;
}

void StatusLine::clear()
{
    if (m_drawn)
        std::fputs("\r\033[K", stderr);
    m_drawn = false;
}

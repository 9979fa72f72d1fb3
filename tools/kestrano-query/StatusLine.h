#pragma once

#include <QString>

// What the tool tells a person on standard error while it runs: how far it
// got, and why it waits. In place, a line of its own redrawn on the
// terminal (cleared before anything else is written there, so that it
// never cuts into a line of the list); as lines, where standard output may
// reach the same terminal through another program at any moment, or for a
// log: then only the notices, each on a line of its own; or not at all.
// In place, a terminal that takes no escape sequences (a Windows console
// without them) gets the line overwritten with blanks.
class StatusLine
{
public:
    enum class Mode { Silent, Lines, InPlace };

    explicit StatusLine(Mode mode, bool escapes = true);

    // How far the run got; shown in place only.
    void progress(const QString &text);
    // Why the run waits; in place, or as a line.
    void notice(const QString &text);
    // A notice that stays: on a line of its own in place too, with the
    // progress drawn again below it.
    void lastingNotice(const QString &text);
    // Takes the line drawn in place off the terminal.
    void clear();

private:
    void show(const QString &text, bool inPlace);

    Mode m_mode;
    bool m_escapes;
    int m_drawnWidth = 0; // the characters drawn in place; 0 when none are
    QString m_progress;   // the progress drawn last, to draw again below a lasting notice
};

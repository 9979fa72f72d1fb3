#pragma once

#include <QObject>

#include <initializer_list>

// Turns the process's signals into a Qt signal on the thread that created
// it, so that a program can end as it would on its own. One watcher a
// process.
//
// SIGINT and SIGTERM often come in pairs (coreutils' timeout signals both
// the program and its group), so one that follows the first within half a
// second is the same request and is passed over. One that comes later ends
// the process at once, as if it were not watched: the way out when the
// clean end takes too long. Numbers of 0 or below are passed over.
//
// On Windows, the console's events stand in for the signals: Ctrl+C for
// SIGINT; Ctrl+Break and closing the console (and logging off and shutting
// down, where the system tells a console program) for SIGTERM. Other
// signals are not watched there.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Whether the signals are being watched; false when setting up failed.
    bool isWatching() const { return m_watching; }

    // What a person does here to send SIGINT and SIGTERM, for help texts.
    static QString interruptName();
    static QString terminationName();

signals:
    void received(int signalNumber);

private:
    bool m_watching = false;
};

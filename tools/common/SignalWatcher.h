#pragma once

#include <QObject>

#include <initializer_list>
#include <memory>

class QSocketNotifier;

// Turns the process's signals into a Qt signal on the thread that created
// it, so that a program can end as it would on its own. One watcher a
// process. A second SIGINT or SIGTERM ends the process at once, as if it
// were not watched: the way out when the clean end takes too long. Numbers
// of 0 or below are passed over; where the system has no such signals
// (Windows) it watches none.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent = nullptr);
    ~SignalWatcher() override;

    // Whether the signals are being watched; false when setting up failed.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readSignals();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

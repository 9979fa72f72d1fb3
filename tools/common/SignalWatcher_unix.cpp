#include "SignalWatcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Written by the handler, read on the owner's thread: a pipe is one of the
// few things a signal handler may safely touch.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // The code the handler interrupted may be about to read errno.
    const int savedErrno = errno;
    if (signalNumber == SIGINT || signalNumber == SIGTERM) {
        // The next one is not waited for: it ends the process.
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
{
    if (::pipe(signalPipe) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::readSignals);
    for (int signalNumber : signalNumbers) {
        if (signalNumber > 0)
            std::signal(signalNumber, onSignal);
    }
}

SignalWatcher::~SignalWatcher()
{
    m_notifier.reset();
}

void SignalWatcher::readSignals()
{
    unsigned char byte = 0;
    if (::read(signalPipe[0], &byte, 1) == 1)
        emit received(byte);
}

#else

SignalWatcher::SignalWatcher(std::initializer_list<int>, QObject *parent)
    : QObject(parent)
{
}

SignalWatcher::~SignalWatcher() = default;

void SignalWatcher::readSignals()
{
}

#endif

#include "SignalWatcher.h"

#include "TerminationRequest.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Written by the handler, read on the owner's thread: a pipe is one of the
// few things a signal handler may safely touch. It is only a wake-up: which
// signals came is kept apart, so that a pipe full of wakes (a burst of
// SIGHUP while the owner is busy) loses none, and the handler, on whichever
// thread it runs, never waits for the owner to read.
int signalPipe[2] = {-1, -1};

// Which signals came since the owner last looked, by number.
constexpr int SignalCount = NSIG;
std::atomic<bool> pending[SignalCount];

// When the first SIGINT or SIGTERM came, in monotonic milliseconds; 0 until then.
std::atomic<long long> firstTermination{0};

// clock_gettime() is one of the calls a signal handler may make.
long long monotonicMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + 1;
}

// Whether this SIGINT or SIGTERM is to be reported; ends the process when it
// comes well after the first.
bool isFirstTermination(int signalNumber)
{
    const TerminationRequest request = classifyTermination(firstTermination, monotonicMilliseconds());
    if (request == TerminationRequest::EndAtOnce) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber); // delivered as the handler returns
    }
    return request == TerminationRequest::First;
}

void onSignal(int signalNumber)
{
    // The code the handler interrupted may be about to read errno.
    const int savedErrno = errno;
    const bool ending = signalNumber == SIGINT || signalNumber == SIGTERM;
    if (signalNumber < SignalCount && (!ending || isFirstTermination(signalNumber))) {
        pending[signalNumber].store(true);
        // A full pipe (EAGAIN) holds a wake already.
        const unsigned char wake = 0;
        [[maybe_unused]] const auto written = ::write(signalPipe[1], &wake, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
{
    if (::pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    // Each signal is told once however often it came, in the order given.
    connect(notifier, &QSocketNotifier::activated, this, [this, watched = std::vector<int>(signalNumbers)] {
        unsigned char wakes[256];
        while (::read(signalPipe[0], wakes, sizeof wakes) > 0) {
        }
        for (int signalNumber : watched) {
            if (signalNumber > 0 && signalNumber < SignalCount && pending[signalNumber].exchange(false))
                emit received(signalNumber);
        }
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : signalNumbers) {
        if (signalNumber > 0)
            ::sigaction(signalNumber, &action, nullptr);
    }
    m_watching = true;
}

QString SignalWatcher::interruptName()
{
    return QStringLiteral("SIGINT");
}

QString SignalWatcher::terminationName()
{
    return QStringLiteral("SIGTERM");
}

// The handlers stay: what they write after this is never read.
SignalWatcher::~SignalWatcher() = default;

#include "SignalWatcher.h"

#include "TerminationRequest.h"

#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <windows.h>

namespace {

// The console calls its handler on a thread of its own; the watcher's signal
// is queued to the watcher's thread from there.
std::atomic<SignalWatcher *> watcher{nullptr};
std::atomic<bool> watchesInterrupt{false};
std::atomic<bool> watchesTermination{false};

// When the first event came, in milliseconds since boot; 0 until then.
std::atomic<long long> firstTermination{0};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int signalNumber = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    if (!(signalNumber == SIGINT ? watchesInterrupt : watchesTermination))
        return FALSE;
    switch (classifyTermination(firstTermination, static_cast<long long>(GetTickCount64()) + 1)) {
    case TerminationRequest::First:
        if (SignalWatcher *const to = watcher)
            QMetaObject::invokeMethod(to, [to, signalNumber] { emit to->received(signalNumber); },
                                      Qt::QueuedConnection);
        break;
    case TerminationRequest::Repeat:
        break; // the first one's end is under way
    case TerminationRequest::EndAtOnce:
        return FALSE; // the system's own handler ends the process
    }
    // The process ends as this handler returns from these, even when they
    // repeat a Ctrl+C whose end is under way; the program ends it sooner,
    // when it is done and has written its summary.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, QObject *parent)
    : QObject(parent)
{
    for (int signalNumber : signalNumbers) {
        if (signalNumber == SIGINT)
            watchesInterrupt = true;
        else if (signalNumber == SIGTERM)
            watchesTermination = true;
    }
    watcher = this;
    m_watching = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

SignalWatcher::~SignalWatcher()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    watcher = nullptr;
}

QString SignalWatcher::interruptName()
{
    return QStringLiteral("Ctrl+C");
}

QString SignalWatcher::terminationName()
{
    return QStringLiteral("Ctrl+Break");
}

// A program whose clean end never comes: it watches SIGTERM, says so on
// standard output, and says again each time the watcher reports one. Only a
// SIGTERM that the watcher leaves to the system ends it.

#include "SignalWatcher.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    SignalWatcher watcher({SIGTERM});
    QObject::connect(&watcher, &SignalWatcher::received, [](int signalNumber) {
        std::printf("received %d\n", signalNumber);
        std::fflush(stdout);
    });
    std::printf("watching\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

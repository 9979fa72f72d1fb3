/*
 * Asks the system about descriptors through POSIX calls, and fills closed standard ones with the
 * null device.
 */
#include "StandardStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace StandardStreams {

std::bitset<3> openClosed()
{
    std::bitset<3> closed;
    // Ascending order matters: with 0 and 2 closed, 0 is filled before 2 is tested, so each open()
    // lands on the descriptor just found closed.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            closed.set(std::size_t(descriptor));
            ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY); // takes the lowest free one: this
        }
    }
    return closed;
}

void ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

bool isTerminal(int descriptor)
{
    return ::isatty(descriptor) == 1;
}

// Every terminal emulator of these systems does.
bool takesEscapes(int)
{
    return true;
}

bool isPipe(int descriptor)
{
    struct stat status{};
    // A descriptor that fstat() fails on, such as a closed one, counts as no pipe.
    return ::fstat(descriptor, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

} // namespace StandardStreams

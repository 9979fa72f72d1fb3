#include "LogOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Once poll() says a pipe is writable, a write of this much is taken at
// once, even on a descriptor that would wait (standard error itself, where
// it could not be opened again).
constexpr std::size_t LargestWrite = PIPE_BUF;

} // namespace

// A pipe, FIFO or terminal is opened again, non-blocking: the flag belongs
// to the open file, which a shell or the other end of a pipeline shares.
// A socket takes the flag with each send(); a file never waits for a reader.
LogOutput::LogOutput()
{
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0)
        return;
    m_socket = S_ISSOCK(status.st_mode);
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        const int descriptor = ::open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_APPEND);
        if (descriptor >= 0) {
            m_descriptor = descriptor;
            m_own = true;
        } else {
            m_mayWait = true; // not opened again: a write is made only once poll() allows it
        }
    }
}

LogOutput::~LogOutput()
{
    if (m_own)
        ::close(m_descriptor);
}

LogOutput::Result LogOutput::write(std::string_view data, std::size_t &written)
{
    if (m_mayWait) {
        pollfd watched{m_descriptor, POLLOUT, 0};
        if (::poll(&watched, 1, 0) == 0)
            return Result::NotNow;
    }
    const std::size_t size = std::min(data.size(), LargestWrite);
    const ssize_t sent = m_socket ? ::send(m_descriptor, data.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                  : ::write(m_descriptor, data.data(), size);
    if (sent >= 0) {
        written = std::size_t(sent);
        return Result::Written;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return Result::NotNow;
    return Result::Failed;
}

void LogOutput::wait(int ms)
{
    pollfd watched{m_descriptor, POLLOUT, 0};
    ::poll(&watched, 1, ms);
}

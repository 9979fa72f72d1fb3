// Preloaded into a program under test: its sends succeed until
// KESTRANO_SENDS_BEFORE_FAILURE of them have gone out, and then fail with
// ENETUNREACH, as they do when the route to a peer goes away during a run.
// The UDP endpoints send each datagram with sendto, so that is the call
// this replaces.

#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using SendTo = ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t);

std::atomic<long> sends{0};

long sendsBeforeFailure()
{
    const char *text = std::getenv("KESTRANO_SENDS_BEFORE_FAILURE");
    return text ? std::atol(text) : -1;
}

} // namespace

extern "C" ssize_t sendto(int descriptor, const void *data, size_t size, int flags, const sockaddr *to,
                          socklen_t toSize)
{
    static const long allowed = sendsBeforeFailure();
    if (allowed >= 0 && ++sends > allowed) {
        errno = ENETUNREACH;
        return -1;
    }
    static const auto next = reinterpret_cast<SendTo>(dlsym(RTLD_NEXT, "sendto"));
    return next(descriptor, data, size, flags, to, toSize);
}

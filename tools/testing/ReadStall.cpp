// Preloaded into a program under test: a read of a file whose name ends in
// ".stall" never returns, as on a disk or a network share that has stopped
// answering. What the program does meanwhile, such as ending on a signal,
// is what a test looks at.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

using Read = ssize_t (*)(int, void *, size_t);

bool stalls(int descriptor)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    constexpr char Ending[] = ".stall";
    const auto ending = ssize_t(sizeof Ending - 1);
    return size >= ending && std::memcmp(path + size - ending, Ending, std::size_t(ending)) == 0;
}

} // namespace

extern "C" ssize_t read(int descriptor, void *data, size_t size)
{
    if (stalls(descriptor)) {
        for (;;)
            ::pause();
    }
    static const auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    return next(descriptor, data, size);
}

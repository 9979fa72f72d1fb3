// Preloaded into a program under test: a read of a file whose name ends in
// ".stall" waits, as on a disk or a network share that has stopped
// answering, until a file of the same name and ".go" is there, which may be
// never. What the program does meanwhile, such as ending on a signal or
// answering before its list is read, is what a test looks at.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Read = ssize_t (*)(int, void *, size_t);

// The file a read of descriptor waits for, or an empty text when it waits for none.
std::string goFile(int descriptor)
{
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t size = ::readlink(link, path, sizeof path - 1);
    constexpr char Ending[] = ".stall";
    const auto ending = ssize_t(sizeof Ending - 1);
    if (size < ending || std::memcmp(path + size - ending, Ending, std::size_t(ending)) != 0)
        return {};
    return std::string(path, std::size_t(size)) + ".go";
}

} // namespace

extern "C" ssize_t read(int descriptor, void *data, size_t size)
{
    // Looked for now and then: nothing else tells this library the file came.
    if (const std::string go = goFile(descriptor); !go.empty()) {
        while (::access(go.c_str(), F_OK) != 0)
            ::usleep(10000);
    }
    static const auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    return next(descriptor, data, size);
}

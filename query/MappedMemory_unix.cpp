#include "MappedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace kestrano {

void *MappedMemory::map(std::size_t size)
{
    void *data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return data == MAP_FAILED ? nullptr : data;
}

void MappedMemory::unmap(void *data, std::size_t size)
{
    ::munmap(data, size);
}

// The pages leave the mapping; unmap() later names them again, which is allowed.
void MappedMemory::giveBack(void *from, std::size_t size)
{
    ::munmap(from, size);
}

std::size_t MappedMemory::pageSize()
{
    return std::size_t(::sysconf(_SC_PAGESIZE));
}

} // namespace kestrano

#include "MappedMemory.h"

#include <windows.h>

namespace kestrano {

void *MappedMemory::map(std::size_t size)
{
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void MappedMemory::unmap(void *data, std::size_t)
{
    ::VirtualFree(data, 0, MEM_RELEASE);
}

// A part of a reservation cannot be released on its own: its pages are
// decommitted, which gives their memory back, and the addresses go with the rest.
void MappedMemory::giveBack(void *from, std::size_t size)
{
    ::VirtualFree(from, size, MEM_DECOMMIT);
}

std::size_t MappedMemory::pageSize()
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

} // namespace kestrano

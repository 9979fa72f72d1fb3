#pragma once

#include <cstddef>

namespace kestrano {

// Memory taken from the system in one piece, as large as asked (in whole
// pages), and given back to it the moment it is freed, whatever the
// allocator would keep: a list of millions of servers leaves nothing behind
// when it goes. It comes zeroed, and a page counts as resident only once
// written. The mapping itself is the platform's (mmap, VirtualAlloc).
class MappedMemory
{
public:
    MappedMemory() = default;
    // Throws std::bad_alloc when the system has no room.
    explicit MappedMemory(std::size_t size);
    ~MappedMemory();
    MappedMemory(MappedMemory &&other) noexcept;
    MappedMemory &operator=(MappedMemory &&other) noexcept;
    MappedMemory(const MappedMemory &) = delete;
    MappedMemory &operator=(const MappedMemory &) = delete;

    [[nodiscard]] void *data() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_size; }

    // Gives the whole pages past the first size bytes back to the system;
    // what they held is lost.
    void shrink(std::size_t size);

private:
    // One call to the system each, in MappedMemory_unix.cpp and _win.cpp.
    static void *map(std::size_t size);                      // nullptr: no room
    static void unmap(void *data, std::size_t size);
    static void giveBack(void *from, std::size_t size);      // whole pages
    static std::size_t pageSize();

    void *m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace kestrano

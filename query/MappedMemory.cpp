/*
 * Owns one system mapping: the constructor takes it, moves hand it on and leave the source empty,
 * and the destructor returns it.
 */
#include "MappedMemory.h"

#include <new>
#include <utility>

namespace kestrano {

MappedMemory::MappedMemory(std::size_t size)
{
    if (size == 0)
        return;
    m_data = map(size);
    if (!m_data)
        throw std::bad_alloc();
    m_size = size;
}

MappedMemory::~MappedMemory()
{
    if (m_data)
        unmap(m_data, m_size);
}

MappedMemory::MappedMemory(MappedMemory &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

MappedMemory &MappedMemory::operator=(MappedMemory &&other) noexcept
{
    // Takes the old mapping, which is unmapped on return, after the new one is in place.
    MappedMemory gone(std::move(*this));
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    return *this;
}

void MappedMemory::shrink(std::size_t size)
{
    if (size >= m_size)
        return;
    // Only whole pages go; the rest of the one that holds the last byte kept stays.
    const std::size_t page = pageSize();
    // Rounds up to whole pages: with pages of 4096 bytes, keeping 5000 bytes keeps 8192.
    const std::size_t kept = (size + page - 1) / page * page;
    const std::size_t mapped = (m_size + page - 1) / page * page;
    if (kept < mapped)
        giveBack(static_cast<char *>(m_data) + kept, mapped - kept);
    m_size = size;
}

} // namespace kestrano

#pragma once

#include "MappedMemory.h"

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace kestrano {

// A fixed number of values of one plain type in memory of their exact size,
// mapped from the system (see MappedMemory): one column of a table of
// millions of rows, zeroed at first. Throws std::bad_alloc when there is no room.
template <typename T>
class Column
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Column() = default;
    explicit Column(std::size_t count)
        : m_memory(checkedBytes(count))
        , m_size(count)
    {
    }
    Column(Column &&other) noexcept
        : m_memory(std::move(other.m_memory))
        , m_size(std::exchange(other.m_size, 0))
    {
    }
    Column &operator=(Column &&other) noexcept
    {
        m_memory = std::move(other.m_memory);
        m_size = std::exchange(other.m_size, 0);
        return *this;
    }

    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] T *data() { return static_cast<T *>(m_memory.data()); }
    [[nodiscard]] const T *data() const { return static_cast<const T *>(m_memory.data()); }
    [[nodiscard]] T *begin() { return data(); }
    [[nodiscard]] T *end() { return data() + m_size; }
    [[nodiscard]] const T *begin() const { return data(); }
    [[nodiscard]] const T *end() const { return data() + m_size; }
    [[nodiscard]] T &operator[](std::size_t i) { return data()[i]; }
    [[nodiscard]] const T &operator[](std::size_t i) const { return data()[i]; }

    // Keeps the first count values and gives the memory of the rest back.
    void shrink(std::size_t count)
    {
        if (count >= m_size)
            return;
        m_memory.shrink(count * sizeof(T));
        m_size = count;
    }

private:
    static std::size_t checkedBytes(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return count * sizeof(T);
    }

    MappedMemory m_memory;
    std::size_t m_size = 0;
};

} // namespace kestrano

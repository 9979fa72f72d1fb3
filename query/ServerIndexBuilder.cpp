#include "ServerIndexBuilder.h"

#include <new>

namespace kestrano {

namespace {

// Positions and line orders are 32-bit numbers; a list of more servers
// would need far more memory than any master has.
std::size_t checkedCount(std::size_t servers)
{
    if (servers > UINT32_MAX)
        throw std::bad_alloc();
    return servers;
}

} // namespace

ServerIndexBuilder::ServerIndexBuilder(std::size_t servers)
    : m_records(checkedCount(servers))
{
}

bool ServerIndexBuilder::add(const ServerRecord &server)
{
    if (m_added == m_records.size())
        return false;
    const auto &address = server.entry.address;
    m_records[m_added] = {std::uint32_t(address[0]) << 24 | std::uint32_t(address[1]) << 16
                              | std::uint32_t(address[2]) << 8 | address[3],
                          server.entry.port, filterClassOf(server), m_maps.add(server.map),
                          std::uint32_t(m_added)};
    ++m_added;
    return true;
}

} // namespace kestrano

#pragma once

#include "Column.h"
#include "FilterClass.h"
#include "MapNames.h"
#include "ServerList.h"

#include <cstddef>
#include <cstdint>

namespace kestrano {

// Takes a list's servers one by one, in the list's order, into room made
// once for as many as a first pass over the list counted: a record of 16
// bytes a server, its map a number (see MapNames), nothing on the heap a
// server. A ServerIndex then sorts the records where they are and turns
// them into its columns.
class ServerIndexBuilder
{
public:
    // Room for that many servers; throws std::bad_alloc when there is none.
    explicit ServerIndexBuilder(std::size_t servers);

    // Adds the list's next server; false, and nothing added, when the room is full.
    bool add(const ServerRecord &server);
    [[nodiscard]] std::size_t added() const { return m_added; }

private:
    friend class ServerIndex;

    // A server as it is sorted: by address and port, then by the place of
    // its line in the list, so that of equal lines the last comes last.
    struct Record
    {
        std::uint32_t address;
        std::uint16_t port;
        FilterClass filterClass;
        std::uint32_t map;
        std::uint32_t order;

        [[nodiscard]] bool sameServer(const Record &other) const
        {
            return address == other.address && port == other.port;
        }
        [[nodiscard]] bool operator<(const Record &other) const
        {
            if (address != other.address)
                return address < other.address;
            return port != other.port ? port < other.port : order < other.order;
        }
    };
    static_assert(sizeof(Record) == 16);

    Column<Record> m_records;
    std::size_t m_added = 0;
    MapNames m_maps;
};

} // namespace kestrano

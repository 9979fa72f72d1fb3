#pragma once

#include "Column.h"
#include "FilterClass.h"
#include "MapNames.h"
#include "MasterRequest.h"
#include "ServerIndexBuilder.h"
#include "ServerList.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrano {

// A master's server list held for answering: in one fixed order, ascending
// by address and then port, so that pages stay consistent between requests
// and any seed has a place in it, and indexed by what the filters select,
// so that a request visits only servers that match it.
//
// It is kept in columns, each in memory of its own exact size that goes
// back to the system when freed (see Column): the servers as a reply lists
// them (6 bytes each), their filter classes sliced into planes a block of 64
// servers (9 bits each; see ClassPlanes) and their map numbers (2 bytes; 4
// when a list has more than 65,536 maps); then position lists, flat arrays
// with offsets: by class, and by map with their classes in planes (9 bytes
// each). Some 18.3 bytes a server.
class ServerIndex
{
public:
    // Takes the list in any order; of several lines for the same address
    // and port, the last one is kept.
    explicit ServerIndex(const std::vector<ServerRecord> &servers);
    // Takes the servers the builder holds, freeing its memory as the columns fill.
    explicit ServerIndex(ServerIndexBuilder &&servers);

    [[nodiscard]] std::size_t size() const { return m_size; }
    // Lines dropped because a later line named the same address and port.
    [[nodiscard]] std::size_t duplicates() const { return m_duplicates; }

    // One reply page: the header, then up to pageSize servers that match the
    // request and follow its seed in the list's order (from the start for the
    // all-zero seed; for a seed not listed, from where it would stand); the
    // page that reaches the end of the list ends with the all-zero entry.
    // An unfiltered page is one copy. A page filtered by a map looks at the
    // map's positions, 64 at a time, from the seed on; one filtered
    // otherwise looks at the list's servers 64 at a time, or, when few
    // match, merges the lists of the classes that do through a heap of
    // their heads. Safe while other threads call spareLists() and
    // rebuildLists().
    [[nodiscard]] std::string replyPage(const MasterRequest &request, std::size_t pageSize) const;

    // Frees the position lists, 9 bytes a server, so that a new index can be
    // built in their room while this one is still served: every page stays
    // the same, but a filtered one is then found by a look at the servers
    // from the seed on, 64 at a time, and for a map at each server whose
    // class matches: up to a look at every server after the seed.
    void spareLists() const;
    // Builds the position lists again, if they were freed; false when there
    // is no memory for them, and pages are still found as without them.
    bool rebuildLists() const;

private:
    struct Lists;
    class Merge;
    class Walk;
    using Record = ServerIndexBuilder::Record;

    void fillColumns(Column<Record> &records);
    [[nodiscard]] std::shared_ptr<const Lists> buildLists() const;
    [[nodiscard]] FilterClass classAt(std::size_t position) const;
    [[nodiscard]] std::uint32_t mapAt(std::size_t position) const
    {
        return m_wideMaps.empty() ? m_maps[position] : m_wideMaps[position];
    }
    // Whether a server of the block of 64 may run the map: false only when none does.
    [[nodiscard]] bool mayRun(std::size_t block, std::uint32_t map) const { return m_blockMaps[block] >> (map % 64) & 1; }
    // Which of the servers, a bit each in the block of 64, run the map.
    [[nodiscard]] std::uint64_t onMap(std::size_t block, std::uint32_t map, std::uint64_t servers) const;
    [[nodiscard]] const char *entryAt(std::size_t position) const { return m_entries.data() + position * EntrySize; }
    // The place of the first server after the entry.
    [[nodiscard]] std::size_t after(const ServerEntry &entry) const;
    // Whether a page is found sooner by merging the lists of the classes
    // the filter admits than by a look at the servers 64 at a time.
    [[nodiscard]] bool mergeIsCheaper(const Lists &lists, const ClassFilter &filter, std::size_t from,
                                      std::size_t pageSize) const;

    std::size_t m_size = 0;
    std::size_t m_duplicates = 0;
    Column<char> m_entries;             // EntrySize bytes a server, as a reply holds them, in list order
    Column<ClassPlanes> m_planes;       // the classes of each block of 64 servers
    Column<std::uint64_t> m_blockMaps;  // each block's maps, as bits of their numbers modulo 64
    Column<std::uint16_t> m_maps;       // a server's map number, while they fit 16 bits
    Column<std::uint32_t> m_wideMaps;   // the same, for lists of more maps
    MapNames m_mapNames;
    mutable std::atomic<std::shared_ptr<const Lists>> m_lists; // null while spared
};

} // namespace kestrano

#include "ServerIndex.h"

#include "Reply.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <new>
#include <numeric>

namespace kestrano {

namespace {

// Servers whose classes one ClassPlanes holds.
constexpr std::size_t BlockSize = 64;

// Classes whose lists a page may merge; a filter that admits more has
// matches enough for a look at the servers to find them sooner.
constexpr std::size_t MergedListsAtMost = 24;

// Records turned into columns between two gives of their memory back.
constexpr std::size_t RecordsReleasedAtOnce = 4096;

ServerIndexBuilder builderOf(const std::vector<ServerRecord> &servers)
{
    ServerIndexBuilder builder(servers.size());
    for (const ServerRecord &server : servers)
        builder.add(server);
    return builder;
}

// An entry's six wire bytes as one number, in the list's order.
std::uint64_t keyAt(const char *entry)
{
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < EntrySize; ++i)
        key = key << 8 | std::uint8_t(entry[i]);
    return key;
}

// A page written in place, into room for the longest it can be, and cut to
// what was written: a page is built for every request.
class PageWriter
{
public:
    explicit PageWriter(std::size_t entries)
        : m_page(ReplyHeader.size() + (entries + 1) * EntrySize, '\0')
        , m_out(std::copy(ReplyHeader.begin(), ReplyHeader.end(), m_page.data()))
    {
    }

    // Where the next entry goes, and where the entries written end.
    [[nodiscard]] char *end() const { return m_out; }
    void setEnd(char *out) { m_out = out; }
    void addStretch(const char *entries, std::size_t count)
    {
        m_out = std::copy_n(entries, count * EntrySize, m_out);
    }

    // The page, with the end marker when it reaches the end of what matches.
    std::string finish(bool last)
    {
        if (last)
            m_out = writeEntryBytes(m_out, ServerEntry{});
        m_page.resize(std::size_t(m_out - m_page.data()));
        return std::move(m_page);
    }

private:
    std::string m_page;
    char *m_out;
};

} // namespace

// Positions in the list, by class and by map, each run ascending.
struct ServerIndex::Lists
{
    std::array<std::uint32_t, FilterClassCount + 1> classStarts{}; // each class's first in byClass, then the end
    Column<std::uint32_t> byClass;
    Column<std::uint32_t> mapStarts; // each map's first in byMap, then the end
    Column<std::uint32_t> byMap;
    Column<ClassPlanes> mapPlanes;   // the classes of the servers byMap names, 64 at a time
};

// The lists that can match, each from the seed's place on, merged in list
// order through a heap of their heads, the least first. A list holds each
// position once, and no two lists hold the same.
class ServerIndex::Merge
{
public:
    void add(const std::uint32_t *begin, const std::uint32_t *end, std::size_t from)
    {
        const std::uint32_t *first = std::lower_bound(begin, end, from);
        if (first == end)
            return;
        m_lists[m_count] = {first + 1, end};
        m_heap[m_count] = std::uint64_t(*first) << 32 | m_count;
        ++m_count;
    }
    void start() { std::make_heap(m_heap.begin(), m_heap.begin() + std::ptrdiff_t(m_count), std::greater<>()); }

    // Writes the entries of up to count matches at out; returns their end.
    char *write(char *out, std::size_t count, const char *entries)
    {
        for (; count > 0 && m_count > 0; --count) {
            std::memcpy(out, entries + (m_heap[0] >> 32) * EntrySize, EntrySize);
            out += EntrySize;
            advance();
        }
        return out;
    }
    // Whether a match is left.
    [[nodiscard]] bool more() const { return m_count > 0; }

private:
    void advance()
    {
        List &list = m_lists[m_heap[0] & 0xFFFFFFFF];
        if (list.next != list.end)
            m_heap[0] = std::uint64_t(*list.next++) << 32 | (m_heap[0] & 0xFFFFFFFF);
        else
            m_heap[0] = m_heap[--m_count];
        siftDown();
    }

    struct List
    {
        const std::uint32_t *next;
        const std::uint32_t *end;
    };

    // Moves the top down to its place: one pass for each entry taken, where
    // a pop and a push would take two.
    void siftDown()
    {
        const std::uint64_t moving = m_heap[0];
        std::size_t at = 0;
        for (std::size_t child = 1; child < m_count; child = 2 * at + 1) {
            child += child + 1 < m_count && m_heap[child + 1] < m_heap[child];
            if (m_heap[child] > moving)
                break;
            m_heap[at] = m_heap[child];
            at = child;
        }
        m_heap[at] = moving;
    }

    std::array<List, MergedListsAtMost> m_lists;
    // A list's head in the high half, the list's number in the low one.
    std::array<std::uint64_t, MergedListsAtMost> m_heap;
    std::size_t m_count = 0;
};

// The servers that match, found 64 places at a time: the planes of a block
// tell which of its places match the filter. The places are the list's
// positions, or those of a map's run in byMap; over the whole list, a map
// may be asked of each place too, as when the lists are spared.
class ServerIndex::Walk
{
public:
    struct Places
    {
        const Column<ClassPlanes> &planes;
        const std::uint32_t *positions; // null: a place is a position
        std::size_t from, end;
    };

    Walk(const ServerIndex &index, const Places &places, const ClassFilter &filter,
         std::optional<std::uint32_t> map = std::nullopt)
        : m_index(index)
        , m_places(places)
        , m_filter(filter)
        , m_map(map)
        , m_block(places.from / BlockSize)
        , m_blocks((places.end + BlockSize - 1) / BlockSize)
    {
        if (places.from < places.end)
            m_mask = maskOf(m_block) & (~std::uint64_t(0) << (places.from % BlockSize));
    }

    // Writes the entries of up to count matches at out; returns their end.
    // The walk's state is kept in locals meanwhile: a write to the page
    // could change any memory the compiler cannot see is apart.
    char *write(char *out, std::size_t count, const char *entries)
    {
        std::size_t block = m_block;
        std::uint64_t mask = m_mask;
        const std::uint32_t *positions = m_places.positions;
        for (; count > 0; --count) {
            while (mask == 0) {
                if (block + 1 >= m_blocks) {
                    m_block = block;
                    m_mask = 0;
                    return out;
                }
                mask = maskOf(++block);
            }
            const std::size_t place = block * BlockSize + std::size_t(std::countr_zero(mask));
            mask &= mask - 1;
            std::memcpy(out, entries + (positions ? positions[place] : place) * EntrySize, EntrySize);
            out += EntrySize;
        }
        m_block = block;
        m_mask = mask;
        return out;
    }

    // Whether a match is left.
    [[nodiscard]] bool more()
    {
        while (m_mask == 0) {
            if (m_block + 1 >= m_blocks)
                return false;
            m_mask = maskOf(++m_block);
        }
        return true;
    }

private:
    std::uint64_t maskOf(std::size_t block) const
    {
        if (m_map && !m_index.mayRun(block, *m_map))
            return 0;
        std::uint64_t mask = m_filter.matching(m_places.planes[block]);
        if (block + 1 == m_blocks && m_places.end % BlockSize != 0)
            mask &= (std::uint64_t(1) << (m_places.end % BlockSize)) - 1;
        return m_map ? m_index.onMap(block, *m_map, mask) : mask;
    }

    const ServerIndex &m_index;
    const Places m_places;
    const ClassFilter &m_filter;
    const std::optional<std::uint32_t> m_map;
    std::size_t m_block;
    const std::size_t m_blocks;
    std::uint64_t m_mask = 0; // the matches left in m_block
};

ServerIndex::ServerIndex(const std::vector<ServerRecord> &servers)
    : ServerIndex(builderOf(servers))
{
}

ServerIndex::ServerIndex(ServerIndexBuilder &&servers)
{
    Column<Record> records = std::move(servers.m_records);
    records.shrink(servers.m_added);
    // Sorted where they are; of equal servers the last line comes last and
    // is kept, in place.
    std::sort(records.begin(), records.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i + 1 < records.size() && records[i + 1].sameServer(records[i]))
            continue;
        records[kept++] = records[i];
    }
    m_duplicates = records.size() - kept;
    m_size = kept;
    records.shrink(kept);
    m_mapNames = std::move(servers.m_maps);
    m_mapNames.shrinkToFit();
    fillColumns(records);
    m_lists.store(buildLists());
}

// From the last record to the first, giving the records' memory back as the
// columns take their place, so that both are never held whole at once.
void ServerIndex::fillColumns(Column<Record> &records)
{
    m_entries = Column<char>(m_size * EntrySize);
    m_planes = Column<ClassPlanes>((m_size + BlockSize - 1) / BlockSize);
    m_blockMaps = Column<std::uint64_t>(m_planes.size());
    if (m_mapNames.size() <= std::size_t(UINT16_MAX) + 1)
        m_maps = Column<std::uint16_t>(m_size);
    else
        m_wideMaps = Column<std::uint32_t>(m_size);
    for (std::size_t i = m_size; i-- > 0;) {
        const Record &record = records[i];
        writeEntryBytes(m_entries.data() + i * EntrySize,
                        {{std::uint8_t(record.address >> 24), std::uint8_t(record.address >> 16),
                          std::uint8_t(record.address >> 8), std::uint8_t(record.address)},
                         record.port});
        m_planes[i / BlockSize].set(i % BlockSize, record.filterClass);
        m_blockMaps[i / BlockSize] |= std::uint64_t(1) << (record.map % 64);
        if (m_wideMaps.empty())
            m_maps[i] = std::uint16_t(record.map);
        else
            m_wideMaps[i] = record.map;
        if (i % RecordsReleasedAtOnce == 0)
            records.shrink(i);
    }
}

FilterClass ServerIndex::classAt(std::size_t position) const
{
    return m_planes[position / BlockSize].classOf(position % BlockSize);
}

std::uint64_t ServerIndex::onMap(std::size_t block, std::uint32_t map, std::uint64_t servers) const
{
    std::uint64_t on = 0;
    for (; servers != 0; servers &= servers - 1) {
        const int i = std::countr_zero(servers);
        if (mapAt(block * BlockSize + std::size_t(i)) == map)
            on |= std::uint64_t(1) << i;
    }
    return on;
}

std::shared_ptr<const ServerIndex::Lists> ServerIndex::buildLists() const
{
    auto lists = std::make_shared<Lists>();
    // By class: counted, then placed in list order.
    auto &classStarts = lists->classStarts;
    for (std::size_t position = 0; position < m_size; ++position)
        ++classStarts[classAt(position) + 1];
    std::partial_sum(classStarts.begin(), classStarts.end(), classStarts.begin());
    lists->byClass = Column<std::uint32_t>(m_size);
    std::array<std::uint32_t, FilterClassCount> next;
    std::copy_n(classStarts.begin(), FilterClassCount, next.begin());
    for (std::size_t position = 0; position < m_size; ++position)
        lists->byClass[next[classAt(position)]++] = std::uint32_t(position);

    // By map, alike; each map's start is moved on as its positions are
    // placed, so that it ends as the next map's start, and is moved back.
    const std::size_t maps = m_mapNames.size();
    Column<std::uint32_t> &mapStarts = lists->mapStarts = Column<std::uint32_t>(maps + 1);
    for (std::size_t position = 0; position < m_size; ++position)
        ++mapStarts[mapAt(position) + 1];
    std::partial_sum(mapStarts.begin(), mapStarts.end(), mapStarts.begin());
    lists->byMap = Column<std::uint32_t>(m_size);
    for (std::size_t position = 0; position < m_size; ++position)
        lists->byMap[mapStarts[mapAt(position)]++] = std::uint32_t(position);
    std::copy_backward(mapStarts.begin(), mapStarts.end() - 1, mapStarts.end());
    mapStarts[0] = 0;
    lists->mapPlanes = Column<ClassPlanes>(m_planes.size());
    for (std::size_t place = 0; place < m_size; ++place)
        lists->mapPlanes[place / BlockSize].set(place % BlockSize, classAt(lists->byMap[place]));
    return lists;
}

void ServerIndex::spareLists() const
{
    // A page being built keeps the lists it took until it is done.
    m_lists.store(nullptr);
}

bool ServerIndex::rebuildLists() const
{
    if (m_lists.load())
        return true;
    try {
        m_lists.store(buildLists());
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

std::size_t ServerIndex::after(const ServerEntry &entry) const
{
    char wire[EntrySize];
    writeEntryBytes(wire, entry);
    const std::uint64_t key = keyAt(wire);
    std::size_t first = 0;
    for (std::size_t count = m_size; count > 0;) {
        const std::size_t half = count / 2;
        if (keyAt(entryAt(first + half)) <= key) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

// Past the entries themselves, which cost both alike: a look at a block of
// 64 servers takes some 50 instructions and finds a match every
// size / matched servers; a merge searches each list for the seed (some 5
// a step), then takes some 8 a level of its heap and 25 more an entry.
bool ServerIndex::mergeIsCheaper(const Lists &lists, const ClassFilter &filter, std::size_t from,
                                 std::size_t pageSize) const
{
    const std::size_t count = filter.count();
    if (count > MergedListsAtMost)
        return false;
    std::size_t matched = 0;
    filter.forEach([&](FilterClass c) { matched += lists.classStarts[c + 1] - lists.classStarts[c]; });
    const std::size_t blocks = std::min((m_size - from) / BlockSize + 1,
                                        (pageSize + 1) * m_size / (BlockSize * std::max<std::size_t>(matched, 1)) + 1);
    const std::size_t merge = count * std::size_t(std::bit_width(m_size / std::max<std::size_t>(count, 1))) * 5
        + (pageSize + 1) * (std::size_t(std::bit_width(count)) * 8 + 25);
    return merge < blocks * 50;
}

std::string ServerIndex::replyPage(const MasterRequest &request, std::size_t pageSize) const
{
    const std::size_t start = after(request.seed);
    PageWriter page(std::min(pageSize, m_size - start));
    const ClassFilter filter(request);
    const std::string &mapName = request.filters.map;
    if (mapName.empty() && filter.admitsAll()) {
        // Every server matches: the page is the next stretch of the list.
        const std::size_t count = std::min(pageSize, m_size - start);
        page.addStretch(entryAt(start), count);
        return page.finish(start + count == m_size);
    }
    std::optional<std::uint32_t> map;
    if (!mapName.empty() && !(map = m_mapNames.find(mapName)))
        return page.finish(true);
    if (filter.admitsNone())
        return page.finish(true);

    const auto fill = [&](auto &&matching) {
        page.setEnd(matching.write(page.end(), pageSize, m_entries.data()));
        return page.finish(!matching.more());
    };
    const std::shared_ptr<const Lists> lists = m_lists.load();
    if (lists && map) {
        // The map's positions from the seed's place on.
        const std::uint32_t *begin = lists->byMap.data() + lists->mapStarts[*map];
        const std::uint32_t *end = lists->byMap.data() + lists->mapStarts[*map + 1];
        const std::size_t from = std::size_t(std::lower_bound(begin, end, start) - lists->byMap.data());
        return fill(Walk(*this, {lists->mapPlanes, lists->byMap.data(), from, lists->mapStarts[*map + 1]}, filter));
    }
    if (lists && mergeIsCheaper(*lists, filter, start, pageSize)) {
        Merge merge;
        filter.forEach([&](FilterClass c) {
            merge.add(lists->byClass.data() + lists->classStarts[c], lists->byClass.data() + lists->classStarts[c + 1],
                      start);
        });
        merge.start();
        return fill(merge);
    }
    return fill(Walk(*this, {m_planes, nullptr, start, m_size}, filter, map));
}

} // namespace kestrano

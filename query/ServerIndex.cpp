#include "ServerIndex.h"

#include "AsciiCase.h"

#include <algorithm>

namespace kestrano {

namespace {

enum Occupancy : std::uint8_t { NoPlayers, SomePlayers, Full };

Occupancy occupancyOf(const ServerRecord &server)
{
    if (server.players == 0)
        return NoPlayers;
    return server.maxPlayers != 0 && server.players >= server.maxPlayers ? Full : SomePlayers;
}

} // namespace

ServerIndex::ServerIndex(std::vector<ServerRecord> servers)
{
    // Stable, so that of equal addresses the last line stays last; then the
    // last of each run of equal addresses is kept, in place.
    std::stable_sort(servers.begin(), servers.end(),
                     [](const ServerRecord &a, const ServerRecord &b) { return a.entry < b.entry; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i + 1 < servers.size() && servers[i + 1].entry == servers[i].entry)
            continue;
        if (kept != i)
            servers[kept] = std::move(servers[i]);
        ++kept;
    }
    m_duplicates = servers.size() - kept;
    servers.resize(kept);
    servers.shrink_to_fit();
    m_servers = std::move(servers);
    for (std::uint32_t position = 0; position < m_servers.size(); ++position) {
        const ServerRecord &server = m_servers[position];
        const Profile profile = profileOf(server);
        m_byProfile[profile].push_back(position);
        auto &profiles = m_byMap[asciiLowered(server.map)];
        auto found = std::find_if(profiles.begin(), profiles.end(),
                                  [&](const auto &entry) { return entry.first == profile; });
        if (found == profiles.end())
            found = profiles.insert(profiles.end(), {profile, Positions()});
        found->second.push_back(position);
    }
}

ServerIndex::Profile ServerIndex::profileOf(const ServerRecord &server)
{
    const int region = server.region < 8 ? server.region : 8;
    return Profile((((region * 2 + server.secure) * 2 + server.linuxOnly) * 2 + server.whitelisted) * 3
                   + occupancyOf(server));
}

// Every server of a profile answers alike, but for its map: the rule is
// asked of one that stands for them all.
bool ServerIndex::profileMatches(Profile profile, const MasterRequest &request)
{
    ServerRecord server;
    const int region = profile / 24;
    server.region = region < 8 ? std::uint8_t(region) : AllRegions;
    server.secure = profile / 12 % 2;
    server.linuxOnly = profile / 6 % 2;
    server.whitelisted = profile / 3 % 2;
    const Occupancy occupancy = Occupancy(profile % 3);
    server.players = occupancy == NoPlayers ? 0 : 1;
    server.maxPlayers = occupancy == Full ? 1 : 0; // 0: no limit, so never full
    return matchesAllButMap(server, request);
}

std::string ServerIndex::replyPage(const MasterRequest &request, std::size_t pageSize) const
{
    std::uint32_t start = 0;
    if (!request.seed.isZero()) {
        start = std::uint32_t(std::upper_bound(m_servers.begin(), m_servers.end(), request.seed,
                                               [](const ServerEntry &seed, const ServerRecord &s) {
                                                   return seed < s.entry;
                                               })
                              - m_servers.begin());
    }

    // The page is written in place, into room for the longest it can be, and
    // cut to what was written: a page is built for every request.
    std::string page(ReplyHeader.size() + (std::min(pageSize, size()) + 1) * EntrySize, '\0');
    char *out = std::copy(ReplyHeader.begin(), ReplyHeader.end(), page.data());
    const auto finish = [&page, &out](bool last) {
        if (last)
            out = writeEntryBytes(out, ServerEntry{});
        page.resize(std::size_t(out - page.data()));
    };
    if (request.region == AllRegions && request.filters == QueryFilters()) {
        // Every server matches: the page is the next stretch of the list.
        const std::size_t end = std::min(m_servers.size(), start + pageSize);
        for (std::size_t position = start; position < end; ++position)
            out = writeEntryBytes(out, m_servers[position].entry);
        finish(end == m_servers.size());
        return page;
    }

    // The lists of servers that can match, each from the seed's place on,
    // merged in list order. There are a few dozen lists at most, so the
    // next server is found by a look at each list's head, which costs less
    // than keeping the lists in a heap.
    struct Cursor
    {
        std::uint32_t head;
        Positions::const_iterator next, end;
    };
    std::vector<Cursor> cursors;
    const auto add = [&](Profile profile, const Positions &positions) {
        if (!profileMatches(profile, request))
            return;
        const auto from = std::lower_bound(positions.begin(), positions.end(), start);
        if (from != positions.end())
            cursors.push_back({*from, from, positions.end()});
    };
    if (request.filters.map.empty()) {
        for (std::size_t profile = 0; profile < ProfileCount; ++profile)
            add(Profile(profile), m_byProfile[profile]);
    } else if (const auto found = m_byMap.find(asciiLowered(request.filters.map)); found != m_byMap.end()) {
        for (const auto &[profile, positions] : found->second)
            add(profile, positions);
    }

    for (std::size_t listed = 0; listed < pageSize && !cursors.empty(); ++listed) {
        const auto first = std::min_element(cursors.begin(), cursors.end(),
                                            [](const Cursor &a, const Cursor &b) { return a.head < b.head; });
        out = writeEntryBytes(out, m_servers[first->head].entry);
        if (++first->next != first->end) {
            first->head = *first->next;
        } else {
            *first = cursors.back();
            cursors.pop_back();
        }
    }
    finish(cursors.empty());
    return page;
}

} // namespace kestrano

#pragma once

// The plain reading of what an index answers, for its tests and its
// fuzzer to check it against: a scan of the whole list for every page.

#include "Reply.h"
#include "ServerList.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kestrano {

// The list as an index holds it: ordered by address and port, the last
// line kept of several for one server.
inline std::vector<ServerRecord> sortedList(std::vector<ServerRecord> servers)
{
    std::stable_sort(servers.begin(), servers.end(), [](const auto &a, const auto &b) { return a.entry < b.entry; });
    std::vector<ServerRecord> kept;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i + 1 == servers.size() || servers[i + 1].entry != servers[i].entry)
            kept.push_back(servers[i]);
    }
    return kept;
}

// Every server of the sorted list after the seed that matches, in order, up
// to pageSize; the end marker when no more match.
inline std::string referencePage(const std::vector<ServerRecord> &sorted, const MasterRequest &request,
                                 std::size_t pageSize)
{
    std::string page(ReplyHeader);
    std::size_t listed = 0;
    auto next = sorted.begin();
    if (!request.seed.isZero())
        next = std::find_if(sorted.begin(), sorted.end(), [&](const auto &s) { return request.seed < s.entry; });
    for (; next != sorted.end() && listed < pageSize; ++next) {
        if (matches(*next, request)) {
            appendEntryBytes(page, next->entry);
            ++listed;
        }
    }
    if (std::none_of(next, sorted.end(), [&](const auto &s) { return matches(s, request); }))
        appendEntryBytes(page, ServerEntry{});
    return page;
}

} // namespace kestrano

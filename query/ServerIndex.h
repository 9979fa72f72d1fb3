#pragma once

#include "MasterRequest.h"
#include "ServerList.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrano {

// A master's server list held for answering: in one fixed order, ascending
// by address and then port, so that pages stay consistent between requests
// and any seed has a place in it, and indexed by what the filters select,
// so that a request visits only servers that match it.
class ServerIndex
{
public:
    ServerIndex() = default;
    // Takes the list in any order; of several lines for the same address
    // and port, the last one is kept.
    explicit ServerIndex(std::vector<ServerRecord> servers);

    [[nodiscard]] std::size_t size() const { return m_servers.size(); }
    // Lines dropped because a later line named the same address and port.
    [[nodiscard]] std::size_t duplicates() const { return m_duplicates; }
    [[nodiscard]] const std::vector<ServerRecord> &servers() const { return m_servers; }

    // One reply page: the header, then up to pageSize servers that match the
    // request and follow its seed in the list's order (from the start for the
    // all-zero seed; for a seed not listed, from where it would stand); the
    // page that reaches the end of the list ends with the all-zero entry.
    // Its cost grows with the page and the log of the list, not the list.
    [[nodiscard]] std::string replyPage(const MasterRequest &request, std::size_t pageSize) const;

private:
    // What the filters other than the map ask of a server, as one number:
    // region (0-7, or 8 for none), secure, linux, whitelisted, occupancy.
    using Profile = std::uint8_t;
    static constexpr std::size_t ProfileCount = 9 * 2 * 2 * 2 * 3;
    using Positions = std::vector<std::uint32_t>; // ascending places in m_servers

    static Profile profileOf(const ServerRecord &server);
    static bool profileMatches(Profile profile, const MasterRequest &request);

    std::vector<ServerRecord> m_servers;
    std::size_t m_duplicates = 0;
    std::array<Positions, ProfileCount> m_byProfile;
    // Lowercased map name, then the positions of each profile that runs it.
    std::unordered_map<std::string, std::vector<std::pair<Profile, Positions>>> m_byMap;
};

} // namespace kestrano

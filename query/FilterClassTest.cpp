#include "FilterClass.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrano;

namespace {

// Every request shape: each region, one no server has, one past the
// names, all regions; each set of flags.
std::vector<MasterRequest> everyRequestShape()
{
    std::vector<MasterRequest> requests;
    for (const int region : {0, 1, 2, 3, 4, 5, 6, 7, 8, 200, int(AllRegions)}) {
        for (unsigned flags = 0; flags < 64; ++flags) {
            MasterRequest request;
            request.region = std::uint8_t(region);
            request.filters = {.secure = (flags & 1) != 0, .linuxOnly = (flags & 2) != 0,
                               .notEmpty = (flags & 4) != 0, .notFull = (flags & 8) != 0,
                               .noPlayers = (flags & 16) != 0, .whitelisted = (flags & 32) != 0};
            requests.push_back(request);
        }
    }
    return requests;
}

struct Server
{
    std::uint8_t region;
    bool secure, linuxOnly, whitelisted;
    int players, maxPlayers;
};

// Every server shape: each region or none, each set of flags, and no
// players, some, full, and players without a known limit.
std::vector<Server> everyServerShape()
{
    std::vector<Server> servers;
    for (const int region : {0, 1, 2, 3, 4, 5, 6, 7, int(AllRegions)}) {
        for (unsigned flags = 0; flags < 8; ++flags) {
            for (const auto &[players, max] : {std::pair{0, 0}, {0, 16}, {5, 16}, {16, 16}, {5, 0}})
                servers.push_back({std::uint8_t(region), (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                                   players, max});
        }
    }
    return servers;
}

// The rule as a client reads it, server by server.
bool plainlyMatches(const Server &s, const MasterRequest &request)
{
    const QueryFilters &f = request.filters;
    return (request.region == AllRegions || request.region == s.region) && (!f.secure || s.secure)
        && (!f.linuxOnly || s.linuxOnly) && (!f.notEmpty || s.players > 0)
        && (!f.notFull || s.maxPlayers == 0 || s.players < s.maxPlayers) && (!f.noPlayers || s.players == 0)
        && (!f.whitelisted || s.whitelisted);
}

TEST(FilterClass, AdmitsWhatTheRuleReadServerByServerAdmits)
{
    const std::vector<Server> servers = everyServerShape();
    for (const MasterRequest &request : everyRequestShape()) {
        const ClassFilter filter(request);
        for (const Server &s : servers) {
            const FilterClass c = filterClassOf(s.region, s.secure, s.linuxOnly, s.whitelisted, s.players, s.maxPlayers);
            ASSERT_EQ(filter.admits(c), plainlyMatches(s, request))
                << "region " << int(request.region) << ", class " << int(c);
        }
    }
}

// The planes hold every class as it was set, and a filter's look at 64
// servers at once tells what it tells of each; its list of classes is
// those it admits, in order.
TEST(FilterClass, PlanesAndListsAgreeWithEachClass)
{
    std::vector<ClassPlanes> planes((FilterClassCount + 63) / 64);
    for (std::size_t c = 0; c < FilterClassCount; ++c)
        planes[c / 64].set(c % 64, FilterClass(c));
    for (std::size_t c = 0; c < FilterClassCount; ++c)
        ASSERT_EQ(planes[c / 64].classOf(c % 64), c);
    for (const MasterRequest &request : everyRequestShape()) {
        const ClassFilter filter(request);
        std::vector<FilterClass> admitted, listed;
        for (std::size_t c = 0; c < FilterClassCount; ++c) {
            ASSERT_EQ((filter.matching(planes[c / 64]) >> (c % 64) & 1) != 0, filter.admits(FilterClass(c)));
            if (filter.admits(FilterClass(c)))
                admitted.push_back(FilterClass(c));
        }
        filter.forEach([&](FilterClass c) { listed.push_back(c); });
        ASSERT_EQ(listed, admitted);
        ASSERT_EQ(filter.count(), admitted.size());
        ASSERT_EQ(filter.admitsAll(), admitted.size() == FilterClassCount);
        ASSERT_EQ(filter.admitsNone(), admitted.empty());
    }
}

} // namespace

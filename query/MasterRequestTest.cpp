/*
 * Checks the request parser from two sides: a request made by buildRequest() must read back
 * unchanged, and a table of hand-written datagrams covers the edge cases. Both compare whole
 * results, so a difference in region, seed or filters fails the test. Rows to be refused expect
 * nullopt.
 */
#include "MasterRequest.h"

#include <gtest/gtest.h>

using namespace kestrano;
using namespace std::string_literals;

TEST(MasterRequest, ReadsWhatTheWindowBuilds)
{
    QueryFilters filters;
    filters.secure = filters.linuxOnly = filters.notEmpty = filters.notFull = true;
    filters.noPlayers = filters.whitelisted = true;
    filters.map = "harbor";
    const std::string datagram = buildRequest(3, filterText(filters), "192.0.2.1:27015");

    const MasterRequest expected{3, ServerEntry{{192, 0, 2, 1}, 27015}, filters};
    EXPECT_EQ(parseMasterRequest(datagram), expected);
}

struct RequestCase
{
    const char *name;
    std::string datagram;
    std::optional<MasterRequest> request;
};

class ParseMasterRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(ParseMasterRequestTest, Parses)
{
    EXPECT_EQ(parseMasterRequest(GetParam().datagram), GetParam().request);
}

MasterRequest withFilters(QueryFilters filters)
{
    MasterRequest request;
    request.filters = std::move(filters);
    return request;
}

// The literals break after \xFF because a hex escape would swallow the digits that follow, and the
// s suffix keeps the embedded zero bytes. TooShort holds three bytes, one below
// ShortestMasterRequest.
INSTANTIATE_TEST_SUITE_P(Requests, ParseMasterRequestTest, testing::Values(
    RequestCase{"Initial", "1\xFF" "0.0.0.0:0\0\0"s, MasterRequest{}},
    RequestCase{"UnknownKeyIgnored", "1\xFF" "0.0.0.0:0\0\\gamedir\\cstrike\0"s, MasterRequest{}},
    RequestCase{"FlagNeedsOne", "1\xFF" "0.0.0.0:0\0\\secure\\0\\linux\\1\0"s,
                withFilters({.linuxOnly = true})},
    RequestCase{"EmptyMap", "1\xFF" "0.0.0.0:0\0\\map\\\0"s, MasterRequest{}},
    RequestCase{"Empty", "", std::nullopt},
    RequestCase{"TooShort", "1\xFF\0"s, std::nullopt},
    RequestCase{"WrongFirstByte", "2\xFF" "0.0.0.0:0\0\0"s, std::nullopt},
    RequestCase{"NoFinalZero", "1\xFF" "0.0.0.0:0\0\\secure\\1"s, std::nullopt},
    RequestCase{"NoSeedTerminator", "1\xFF" "0.0.0.0:0\0"s, std::nullopt},
    RequestCase{"SeedNoAddress", "1\xFF" "master\0\0"s, std::nullopt},
    RequestCase{"FilterWithoutBackslash", "1\xFF" "0.0.0.0:0\0secure\\1\0"s, std::nullopt},
    RequestCase{"KeyWithoutValue", "1\xFF" "0.0.0.0:0\0\\secure\0"s, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

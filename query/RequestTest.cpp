/*
 * Checks the steps of a query one by one and then joined: region text to code, filters to
 * fragments, and both with a seed address into a datagram. The first two run over tables of cases.
 * Expected texts are spelled out byte by byte, so a changed order, a lost zero byte or an escaped
 * character shows up.
 */
#include "Request.h"

#include <gtest/gtest.h>

using namespace kestrano;
using namespace std::string_literals;

struct RegionCase
{
    // Becomes part of the test's name, so it must be unique in its table and hold no blanks or
    // punctuation.
    const char *name;
    std::string text;
    std::uint8_t code;
};

class RegionCodeTest : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionCodeTest, MapsTextToCode)
{
    EXPECT_EQ(regionCode(GetParam().text), GetParam().code);
}

// 255 is AllRegions, which "All world" gets only because it equals no name. A blank, a prefix or
// an extra zero byte must miss in the same way, as the comparison is exact.
INSTANTIATE_TEST_SUITE_P(Regions, RegionCodeTest, testing::Values(
    RegionCase{"FirstItem", "USA East", 0},
    RegionCase{"Europe", "Europe", 3},
    RegionCase{"Australia", "Australia", 5},
    RegionCase{"LastNamedItem", "Africa", 7},
    RegionCase{"Capitals", "EUROPE", 3},
    RegionCase{"MixedCase", "sOuTh AmErIcA", 2},
    RegionCase{"AllWorld", "All world", 255},
    RegionCase{"TrailingBlank", "Europe ", 255},
    RegionCase{"LeadingBlank", " Asia", 255},
    RegionCase{"Prefix", "Euro", 255},
    RegionCase{"Empty", "", 255},
    RegionCase{"NoRegion", "Atlantis", 255},
    RegionCase{"EmbeddedZero", "Asia\0"s, 255}),
    [](const auto &info) { return std::string(info.param.name); });

struct FilterCase
{
    const char *name;
    QueryFilters filters;
    std::string text;
};

class FilterTextTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTextTest, BuildsFragmentsInOrder)
{
    EXPECT_EQ(filterText(GetParam().filters), GetParam().text);
}

QueryFilters allFilters(std::string map)
{
    // Set in reverse order: the fragments must still follow the fixed order.
    QueryFilters filters;
    filters.whitelisted = filters.noPlayers = filters.notFull = true;
    filters.notEmpty = filters.linuxOnly = true;
    filters.map = std::move(map);
    filters.secure = true;
    return filters;
}

// Filters made by functions: GCC 12 takes the string of an aggregate
// initialiser that leaves it out for uninitialised.
QueryFilters only(bool QueryFilters::*flag)
{
    // flag is a pointer to a member, so this one helper can set whichever bool field the caller
    // names.
    QueryFilters filters;
    filters.*flag = true;
    return filters;
}

QueryFilters mapOnly(std::string map)
{
    QueryFilters filters;
    filters.map = std::move(map);
    return filters;
}

// Map texts come out unescaped, so blanks and backslashes stay as typed. The zero byte case needs
// the s suffix on both sides, or each string would end at the zero.
const FilterCase filterCases[] = {
    {"None", QueryFilters(), ""},
    {"LinuxOnly", only(&QueryFilters::linuxOnly), "\\linux\\1"},
    {"Whitelisted", only(&QueryFilters::whitelisted), "\\white\\1"},
    {"NoPlayers", only(&QueryFilters::noPlayers), "\\noplayers\\1"},
    {"MapAsTyped", mapOnly(" harbor\\x "), "\\map\\ harbor\\x "},
    {"MapWithZeroByte", mapOnly("a\0b"s), "\\map\\a\0b"s},
    {"AllInOrder", allFilters("canyon2"),
     "\\secure\\1\\map\\canyon2\\linux\\1\\empty\\1\\full\\1\\noplayers\\1\\white\\1"},
};

INSTANTIATE_TEST_SUITE_P(Filters, FilterTextTest, testing::ValuesIn(filterCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST(BuildRequest, InitialSelectionsGiveThirteenBytes)
{
    // '1', the region byte, nine characters of seed and two zero bytes make 13. The literal is
    // split after \xFF because a hex escape would swallow the 0 that follows.
    EXPECT_EQ(buildRequest(regionCode("All world"), filterText({})),
              "1\xFF" "0.0.0.0:0\0\0"s);
}

TEST(BuildRequest, EuropeLinuxOnly)
{
    const std::string request = buildRequest(regionCode("Europe"), filterText({.linuxOnly = true}));
    EXPECT_EQ(request, "1\x03" "0.0.0.0:0\0\\linux\\1\0"s);
    // The 13 bytes of an unfiltered request plus the 8 of "\linux\1".
    EXPECT_EQ(request.size(), 21u);
}

TEST(BuildRequest, CarriesSeedAndKeepsZeroBytes)
{
    EXPECT_EQ(buildRequest(0, "a\0b"s, "192.0.2.7:27015"),
              "1\x00" "192.0.2.7:27015\0a\0b\0"s);
}

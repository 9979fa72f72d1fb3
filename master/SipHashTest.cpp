#include "SipHash.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrano;

namespace {

struct Vector
{
    std::size_t length; // of the message 00 01 02 ...
    std::uint64_t hash;
};

// The published SipHash-2-4 reference vectors, under the key 00 01 .. 0f:
// each length around the 8-byte blocks, and the longest of the set.
class SipHashTest : public testing::TestWithParam<Vector>
{
};

TEST_P(SipHashTest, MatchesTheReferenceVector)
{
    const std::array<std::uint64_t, 2> key{0x0706050403020100, 0x0f0e0d0c0b0a0908};
    std::string message;
    for (std::size_t i = 0; i < GetParam().length; ++i)
        message += char(i);
    EXPECT_EQ(sipHash(key, message), GetParam().hash);
}

INSTANTIATE_TEST_SUITE_P(Reference, SipHashTest,
                         testing::Values(Vector{0, 0x726fdb47dd0e0e31}, Vector{1, 0x74f839c593dc67fd},
                                         Vector{2, 0x0d6c8009d9a94f5a}, Vector{3, 0x85676696d7fb7e2d},
                                         Vector{4, 0xcf2794e0277187b7}, Vector{7, 0xab0200f58b01d137},
                                         Vector{8, 0x93f5f5799a932462}, Vector{9, 0x9e0082df0ba9e4b0},
                                         Vector{15, 0xa129ca6149be45e5}, Vector{16, 0x3f2acc7f57c29bdb},
                                         Vector{63, 0x958a324ceb064572}));

} // namespace

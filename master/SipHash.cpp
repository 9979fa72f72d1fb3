/*
 * Hashes a byte string under a 128-bit key into 64 bits. Four words start from the key mixed with
 * constants, absorb the input in eight-byte blocks, then a last block of tail and length, and are
 * mixed again before being XORed together.
 */
#include "SipHash.h"

#include <bit>

namespace kestrano {

namespace {

struct State
{
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }

    // Two rounds a block (the "2" of SipHash-2-4).
    void absorb(std::uint64_t block)
    {
        v3 ^= block;
        round();
        round();
        v0 ^= block;
    }
};

// Up to eight bytes as a little-endian word.
std::uint64_t littleEndian(std::string_view bytes)
{
    std::uint64_t word = 0;
    // The cast to unsigned keeps a byte of 0x80 or more from spreading its sign over the higher
    // bits.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        word |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return word;
}

} // namespace

std::uint64_t sipHash(const std::array<std::uint64_t, 2> &key, std::string_view bytes)
{
    State state{key[0] ^ 0x736f6d6570736575, key[1] ^ 0x646f72616e646f6d, key[0] ^ 0x6c7967656e657261,
                key[1] ^ 0x7465646279746573};
    // Read before the loop shrinks bytes to the tail.
    const std::uint64_t length = bytes.size();
    for (; bytes.size() >= 8; bytes.remove_prefix(8))
        state.absorb(littleEndian(bytes.substr(0, 8)));
    // At most seven bytes are left, so they stay clear of the top byte: 15 bytes make one full
    // block, then 15 << 56 with the last 7.
    state.absorb(length << 56 | littleEndian(bytes)); // the length's low byte, then the bytes left
    state.v2 ^= 0xff;
    for (int round = 0; round < 4; ++round) // the "4"
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace kestrano

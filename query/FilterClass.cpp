/*
 * Packs a server's traits into one class number and a request into sets of admitted values, one
 * set for each part, then tests the one against the other. ClassPlanes holds the same parts as bit
 * slices, so that ClassFilter can judge 64 servers with a few word operations. For that the
 * filter's constructor keeps its flag and occupancy rules twice: as small bit sets for single
 * classes, and as whole words for the planes.
 */
#include "FilterClass.h"

#include <bit>

namespace kestrano {

namespace {

// The values of the parts of a class, in the order they make its number:
// the last varies fastest.
enum Occupancy : unsigned { NoPlayers, SomePlayers, Full };
constexpr unsigned NoRegion = 8;
constexpr unsigned BothValues = 3;
constexpr unsigned EveryOccupancy = 7;

struct Parts
{
    unsigned region, secure, linuxOnly, whitelisted, occupancy;
};

// Undoes the packing in classOf: each divisor is the product of the sizes of the parts after it,
// so the two must change together. Class 215, the highest, gives region 8, three flags of 1 and
// occupancy 2.
Parts partsOf(FilterClass c)
{
    return {c / 24u, c / 12u % 2, c / 6u % 2, c / 3u % 2, c % 3u};
}

FilterClass classOf(const Parts &p)
{
    return FilterClass((((p.region * 2 + p.secure) * 2 + p.linuxOnly) * 2 + p.whitelisted) * 3 + p.occupancy);
}

// A word of ones where the value's bit is in values, of zeros where not.
std::uint64_t wordOf(unsigned values, unsigned value)
{
    return values >> value & 1 ? ~std::uint64_t(0) : 0;
}

} // namespace

FilterClass filterClassOf(std::uint8_t region, bool secure, bool linuxOnly, bool whitelisted, int players,
                          int maxPlayers)
{
    // No players is tested first, so 0 of 0 is NoPlayers; a max of 0 never counts as full, so 5 of
    // 0 is SomePlayers.
    const Occupancy occupancy = players == 0                                  ? NoPlayers
                                : maxPlayers != 0 && players >= maxPlayers ? Full
                                                                            : SomePlayers;
    return classOf({region < NoRegion ? region : NoRegion, secure, linuxOnly, whitelisted, occupancy});
}

// Clears the server's old bit in each plane before writing the new one, so a place can be set
// again. The server must be below 64, the width of a word.
void ClassPlanes::set(std::size_t server, FilterClass c)
{
    const Parts p = partsOf(c);
    // In the order of Plane. A full server sets both occupancy bits, which is why classOf asks for
    // FullBit first.
    const unsigned bits[Planes] = {p.region & 1,      p.region >> 1 & 1, p.region >> 2 & 1,
                                   p.region >> 3 & 1, p.secure,          p.linuxOnly,
                                   p.whitelisted,     p.occupancy != NoPlayers, p.occupancy == Full};
    for (std::size_t plane = 0; plane < Planes; ++plane)
        m_words[plane] = (m_words[plane] & ~(std::uint64_t(1) << server)) | std::uint64_t(bits[plane]) << server;
}

FilterClass ClassPlanes::classOf(std::size_t server) const
{
    const auto bit = [&](Plane plane) { return unsigned(m_words[plane] >> server & 1); };
    const unsigned region = bit(Region0) | bit(Region1) << 1 | bit(Region2) << 2 | bit(Region3) << 3;
    const Occupancy occupancy = bit(FullBit) ? Full : bit(PlayersBit) ? SomePlayers : NoPlayers;
    return kestrano::classOf({region, bit(SecureBit), bit(LinuxBit), bit(WhitelistedBit), occupancy});
}

ClassFilter::ClassFilter(const MasterRequest &request)
{
    // A server with no region is listed for all-region requests only, and
    // no server has a region past the names.
    m_regions = request.region == AllRegions ? EveryRegion : request.region < NoRegion ? 1u << request.region : 0;
    const QueryFilters &f = request.filters;
    // 2 is bit 1 alone: only servers with the flag. An unset filter admits both values.
    m_secure = f.secure ? 2 : BothValues;
    m_linuxOnly = f.linuxOnly ? 2 : BothValues;
    m_whitelisted = f.whitelisted ? 2 : BothValues;
    m_occupancy = EveryOccupancy;
    if (f.notEmpty)
        m_occupancy &= ~(1u << NoPlayers);
    if (f.notFull)
        m_occupancy &= ~(1u << Full);
    // Together with notEmpty this leaves 0, and the filter admits no class.
    if (f.noPlayers)
        m_occupancy &= 1u << NoPlayers;
    const unsigned flags[] = {m_secure, m_linuxOnly, m_whitelisted};
    for (std::size_t flag = 0; flag < 3; ++flag) {
        m_flagSet[flag] = wordOf(flags[flag], 1);
        m_flagClear[flag] = wordOf(flags[flag], 0);
    }
    m_noPlayers = wordOf(m_occupancy, NoPlayers);
    m_somePlayers = wordOf(m_occupancy, SomePlayers);
    m_full = wordOf(m_occupancy, Full);
}

bool ClassFilter::admitsAll() const
{
    return m_regions == EveryRegion && m_secure == BothValues && m_linuxOnly == BothValues
        && m_whitelisted == BothValues && m_occupancy == EveryOccupancy;
}

bool ClassFilter::admitsNone() const
{
    return m_regions == 0 || m_secure == 0 || m_linuxOnly == 0 || m_whitelisted == 0 || m_occupancy == 0;
}

bool ClassFilter::admits(FilterClass c) const
{
    const Parts p = partsOf(c);
    return (m_regions >> p.region & m_secure >> p.secure & m_linuxOnly >> p.linuxOnly
            & m_whitelisted >> p.whitelisted & m_occupancy >> p.occupancy & 1) != 0;
}

std::size_t ClassFilter::count() const
{
    // The parts are admitted independently, so the counts multiply: 9 * 2 * 2 * 2 * 3 = 216 with
    // no filter set.
    return std::size_t(std::popcount(m_regions) * std::popcount(m_secure) * std::popcount(m_linuxOnly)
                       * std::popcount(m_whitelisted) * std::popcount(m_occupancy));
}

// The servers whose region part is one the filter admits: for each, those
// whose four region bits are that region's.
std::uint64_t ClassFilter::inRegions(const ClassPlanes &planes) const
{
    std::uint64_t in = 0;
    for (unsigned region = 0; region <= NoRegion; ++region) {
        if (m_regions >> region & 1) {
            std::uint64_t same = ~std::uint64_t(0);
            // The XOR gives ones where a server's bit equals the region's, and the AND keeps
            // servers equal in all four. For region 5, binary 0101, planes 1 and 3 are the ones
            // inverted.
            for (unsigned bit = 0; bit < 4; ++bit)
                same &= planes.m_words[ClassPlanes::Region0 + bit] ^ wordOf(~region, bit);
            in |= same;
        }
    }
    return in;
}

} // namespace kestrano

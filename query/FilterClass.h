#pragma once

#include "MasterRequest.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrano {

// What the filters other than the map ask of a server, as one number made
// of five parts: its region (0-7, or 8 for none), whether it is secure,
// runs on Linux only and is whitelisted, and its occupancy (no players,
// some, full). Every server of a class answers every request alike, but
// for its map.
using FilterClass = std::uint8_t;
inline constexpr std::size_t FilterClassCount = 9 * 2 * 2 * 2 * 3;

// The class of a server; a region past 7 is none, a max of 0 no limit.
[[nodiscard]] FilterClass filterClassOf(std::uint8_t region, bool secure, bool linuxOnly, bool whitelisted,
                                        int players, int maxPlayers);

// The classes of 64 servers, sliced into a word a bit: the four bits of the
// region part, the three flags, whether a server has players and whether it
// is full; bit i of each word is server i's. 72 bytes: 9 bits a server.
class ClassPlanes
{
public:
    void set(std::size_t server, FilterClass c);
    [[nodiscard]] FilterClass classOf(std::size_t server) const;

private:
    friend class ClassFilter;
    enum Plane { Region0, Region1, Region2, Region3, SecureBit, LinuxBit, WhitelistedBit, PlayersBit, FullBit, Planes };
    std::array<std::uint64_t, Planes> m_words{};
};

// The rule of every filter but the map, decided once a request: which
// values of each part of a class the request admits. A server matches when
// every part of its class is admitted.
class ClassFilter
{
public:
    explicit ClassFilter(const MasterRequest &request);

    [[nodiscard]] bool admitsAll() const;
    [[nodiscard]] bool admitsNone() const;
    [[nodiscard]] bool admits(FilterClass c) const;
    // Which of the 64 servers the planes describe match, a bit each: some
    // twenty operations on words for the 64 together.
    [[nodiscard]] std::uint64_t matching(const ClassPlanes &planes) const
    {
        const auto &w = planes.m_words;
        std::uint64_t match = ~std::uint64_t(0);
        for (std::size_t flag = 0; flag < 3; ++flag) {
            const std::uint64_t plane = w[ClassPlanes::SecureBit + flag];
            match &= (plane & m_flagSet[flag]) | (~plane & m_flagClear[flag]);
        }
        const std::uint64_t players = w[ClassPlanes::PlayersBit], full = w[ClassPlanes::FullBit];
        match &= (~players & m_noPlayers) | (players & ~full & m_somePlayers) | (full & m_full);
        return m_regions == EveryRegion ? match : match & inRegions(planes);
    }

    // How many classes are admitted.
    [[nodiscard]] std::size_t count() const;
    // Calls visit(c) for each class c admitted, in ascending order.
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (unsigned region = 0; region < 9; ++region) {
            for (unsigned secure = 0; (m_regions >> region & 1) && secure < 2; ++secure) {
                for (unsigned linuxOnly = 0; (m_secure >> secure & 1) && linuxOnly < 2; ++linuxOnly) {
                    for (unsigned whitelisted = 0; (m_linuxOnly >> linuxOnly & 1) && whitelisted < 2; ++whitelisted) {
                        for (unsigned occupancy = 0; (m_whitelisted >> whitelisted & 1) && occupancy < 3; ++occupancy) {
                            if (m_occupancy >> occupancy & 1)
                                visit(FilterClass((((region * 2 + secure) * 2 + linuxOnly) * 2 + whitelisted) * 3
                                                  + occupancy));
                        }
                    }
                }
            }
        }
    }

private:
    static constexpr unsigned EveryRegion = 0x1FF;

    [[nodiscard]] std::uint64_t inRegions(const ClassPlanes &planes) const;

    // A bit for each value of a part that is admitted.
    unsigned m_regions = 0;     // 9 bits: 0-7, none
    unsigned m_secure = 0;      // 2 bits: without, with
    unsigned m_linuxOnly = 0;
    unsigned m_whitelisted = 0;
    unsigned m_occupancy = 0;   // 3 bits: no players, some, full
    // The same as words, all ones where a value is admitted, for matching():
    // a flag set and a flag clear (secure, Linux only, whitelisted), and each occupancy.
    std::array<std::uint64_t, 3> m_flagSet{};
    std::array<std::uint64_t, 3> m_flagClear{};
    std::uint64_t m_noPlayers = 0;
    std::uint64_t m_somePlayers = 0;
    std::uint64_t m_full = 0;
};

} // namespace kestrano

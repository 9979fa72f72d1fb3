#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrano {

// What a master has done with the requests it got since it started: what
// it answered, what it sent, and what it refused or ignored, and why. Each
// count is named once, in Count; the summary line and the metrics text
// read their words from the table in MasterCounts.cpp.
enum class Count : std::size_t {
    Answered,
    Failed,      // answers the system would not send
    Malformed,
    OverBudget,  // over their source network's budget
    Shared,      // requests that found their budget drawn on by another network
    OverCeiling, // over the ceiling on the bytes a second of all replies
    HeldBack,    // lines about budget refusals held back by the log's budget
    Early,       // valid-looking requests that came before the list was whole
    LogDropped,  // log lines dropped: the log was behind, or would not take them
    ServersSent,
    BytesSent,
    LastPages,   // answers that reached the end of the list
};
inline constexpr std::size_t CountKinds = std::size_t(Count::LastPages) + 1;

// The requests end as exactly one of these.
inline constexpr Count RequestFates[] = {Count::Answered,    Count::Failed, Count::Malformed, Count::OverBudget,
                                         Count::OverCeiling, Count::Early};

struct MasterCounts
{
    std::array<std::uint64_t, CountKinds> values{};

    [[nodiscard]] std::uint64_t &operator[](Count count) { return values[std::size_t(count)]; }
    [[nodiscard]] std::uint64_t operator[](Count count) const { return values[std::size_t(count)]; }
    // Adds another's counts: a thread's to the sum of all.
    MasterCounts &operator+=(const MasterCounts &other);
    // Every request read, whatever became of it.
    [[nodiscard]] std::uint64_t requests() const;
    bool operator==(const MasterCounts &) const = default;
};

// How a count is shown: its sample in the metrics text and the words of the
// summary line, either left out where null.
struct CountName
{
    const char *metric; // the sample's name, with its labels
    const char *type;   // the family's TYPE
    const char *help;   // the family's HELP, given once where samples share a family
    const char *summary; // the summary's words, '#' standing for the number, "{s}" for a plural's ending
};

// The names of a count.
[[nodiscard]] const CountName &nameOf(Count count);

// words with the number in place of their '#', and the plural's "{s}"
// ending written out as the number asks ("answered 1 request").
[[nodiscard]] std::string countedText(std::string_view words, std::uint64_t number);

// One line with what was answered, ignored and refused, and how often
// networks shared a budget.
[[nodiscard]] std::string summaryText(const MasterCounts &counts);

} // namespace kestrano

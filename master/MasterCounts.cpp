/*
 * Adds up counts and puts them into words. One table, indexed by Count's value, holds the wording,
 * so a row's position is what ties it to its count. summaryText() walks that table and has
 * countedText() fit each number into its phrase, while nameOf() hands out single rows.
 */
#include "MasterCounts.h"

namespace kestrano {

namespace {

// In Count's order, which is the summary's.
constexpr CountName Names[CountKinds] = {
    {"kestrano_master_answers_total", "counter", "Requests answered, one page each.", "answered # request{s}"},
    {"kestrano_master_send_failures_total", "counter", "Answers the system would not send.", "failed to send #"},
    {"kestrano_master_malformed_requests_total", "counter", "Requests ignored as malformed.", "ignored # malformed"},
    {"kestrano_master_refused_requests_total{reason=\"source\"}", "counter",
     "Requests refused: over their source network's budget (reason=\"source\") or over the ceiling on all replies, "
     "--max-send (reason=\"total\").",
     "refused # over budget"},
    {"kestrano_master_rate_shared_requests_total", "counter",
     "Requests whose budget another network in its slot had drawn on.", "shared a budget between networks # time{s}"},
    {"kestrano_master_refused_requests_total{reason=\"total\"}", "counter", nullptr, "refused # over --max-send"},
    {nullptr, nullptr, nullptr, "held back # line{s} about refusals"},
    {"kestrano_master_early_requests_total", "counter", "Requests left unanswered as the list had not loaded yet.",
     "left # unanswered that came before the list was ready"},
    {"kestrano_master_log_lines_dropped_total", "counter",
     "Log lines dropped, as the log was behind or would not take them.", "dropped # log line{s} the log could not take"},
    {"kestrano_master_servers_sent_total", "counter", "Servers listed in the answers.", nullptr},
    {"kestrano_master_sent_bytes_total", "counter", "Bytes of the answers sent.", nullptr},
    {"kestrano_master_last_pages_total", "counter", "Answers that reached the end of the list.", nullptr},
};

} // namespace

MasterCounts &MasterCounts::operator+=(const MasterCounts &other)
{
    for (std::size_t i = 0; i < CountKinds; ++i)
        values[i] += other.values[i];
    return *this;
}

std::uint64_t MasterCounts::requests() const
{
    // Only the fates are summed: a request counted as Shared also ends in a fate and would count
    // twice, and HeldBack counts lines, not requests.
    std::uint64_t sum = 0;
    for (const Count fate : RequestFates)
        sum += (*this)[fate];
    return sum;
}

const CountName &nameOf(Count count)
{
    // Not range-checked, so count must be below CountKinds.
    return Names[std::size_t(count)];
}

std::string countedText(std::string_view words, std::uint64_t number)
{
    // The words must hold a '#': without one, at + 1 wraps to 0 and the whole phrase would follow
    // the number again.
    const std::size_t at = words.find('#');
    std::string text = std::string(words.substr(0, at)) + std::to_string(number) + std::string(words.substr(at + 1));
    // Erased, then the letter put in: GCC 12 at -O3 warns of a replace()
    // here that cannot overlap (-Wrestrict).
    if (const std::size_t plural = text.find("{s}"); plural != std::string::npos) {
        text.erase(plural, 3);
        // Only 1 is singular, so 0 gives "answered 0 requests".
        if (number != 1)
            text.insert(plural, 1, 's');
    }
    return text;
}

std::string summaryText(const MasterCounts &counts)
{
    std::string text;
    for (std::size_t i = 0; i < CountKinds; ++i) {
        // Rows without summary words are passed over, but a count of zero is still written. The
        // comma depends on the text so far, not on i, so a skipped row leaves no stray one.
        if (!Names[i].summary)
            continue;
        text += (text.empty() ? "" : ", ") + countedText(Names[i].summary, counts.values[i]);
    }
    return text;
}

} // namespace kestrano

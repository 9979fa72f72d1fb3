// The paging of a query, fed any events: replies of any bytes, deadlines,
// the system's word that nothing listens, and failed sends. No entry is
// given twice, no more than the limit are taken, every request is one a
// master reads, and a query that has ended stays ended and gives nothing.

#include "FuzzCheck.h"
#include "PagedQuery.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    kestrano::PagedQuery::Settings settings;
    settings.timeoutMs = 100;
    settings.retries = 3;
    settings.maxPages = 50;
    settings.maxServers = 200;
    kestrano::PagedQuery query(settings);
    std::set<kestrano::ServerEntry> given;
    std::int64_t now = 0;
    const auto check = [&](const kestrano::PagedQuery::Step &step, bool wasEnded) {
        FUZZ_CHECK(!wasEnded || (step.entries.empty() && step.request.empty() && step.retry == 0));
        for (const kestrano::ServerEntry &entry : step.entries)
            FUZZ_CHECK(given.insert(entry).second && !entry.isZero());
        FUZZ_CHECK(step.request.empty() || step.request.front() == '1');
        FUZZ_CHECK(step.request.size() <= kestrano::MaxDatagramSize);
        FUZZ_CHECK(given.size() == query.serverCount() && given.size() <= settings.maxServers);
        FUZZ_CHECK(query.ended() != query.deadline().has_value());
    };
    check(query.start(now), false);
    // Each event: a byte that picks it, and for a reply a byte of length and the datagram.
    while (!input.empty()) {
        const unsigned char kind = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
        const bool wasEnded = query.ended();
        now += kind >> 2;
        switch (kind & 3) {
        case 0: {
            const std::size_t length = input.empty() ? 0 : static_cast<unsigned char>(input.front()) * 6u;
            if (!input.empty())
                input.remove_prefix(1);
            const std::string_view datagram = input.substr(0, length);
            input.remove_prefix(datagram.size());
            check(query.received(datagram, now), wasEnded);
            break;
        }
        case 1:
            now = std::max(now, query.deadline().value_or(now));
            check(query.deadlineReached(now), wasEnded);
            break;
        case 2:
            check(query.unreachable(now), wasEnded);
            break;
        default:
            query.sendFailed();
            FUZZ_CHECK(query.ended());
            break;
        }
    }
    return 0;
}

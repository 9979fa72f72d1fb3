#pragma once

#include <atomic>

// What a SIGINT or SIGTERM (on Windows, the console's events) asks for.
// They often come in pairs (coreutils' timeout signals both the program and
// its group): one that follows the first within half a second is the same
// request; a later one asks to end at once, the way out when the clean end
// takes too long. Lock-free, so that a signal handler may call it.
enum class TerminationRequest { First, Repeat, EndAtOnce };

// firstMs holds when the first came, 0 until then; nowMs is never 0.
[[nodiscard]] inline TerminationRequest classifyTermination(std::atomic<long long> &firstMs, long long nowMs)
{
    static_assert(std::atomic<long long>::is_always_lock_free, "read and written by signal handlers");
    constexpr long long RepeatWindowMs = 500;
    long long first = 0;
    if (firstMs.compare_exchange_strong(first, nowMs))
        return TerminationRequest::First;
    return nowMs - first < RepeatWindowMs ? TerminationRequest::Repeat : TerminationRequest::EndAtOnce;
}

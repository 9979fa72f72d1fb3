#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kestrano {

// How many lines a log may take a second: enough to show what goes on, too
// few for a flood from many addresses to flood the log. Lines past the
// budget are held back and counted; the next line let through first tells
// how many were. Used from one thread; heldBack() may be read from any.
class LineBudget
{
public:
    using Clock = std::chrono::steady_clock;

    explicit LineBudget(int perSecond) : m_perSecond(perSecond) {}

    // Whether a line may be written at now. When it may, heldBackSince is
    // set to the lines held back since the last line let through.
    bool take(Clock::time_point now, std::uint64_t &heldBackSince);

    // Lines held back, all told.
    std::uint64_t heldBack() const { return m_heldBack.load(std::memory_order_relaxed); }

private:
    int m_perSecond;
    std::chrono::seconds m_second{};
    int m_linesThisSecond = 0;
    std::atomic<std::uint64_t> m_heldBack = 0;
    std::uint64_t m_heldBackTold = 0;
};

} // namespace kestrano

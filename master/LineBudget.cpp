/*
 * Budgets lines by whole clock seconds, not a sliding window, and reports refusals as a
 * difference.
 */
#include "LineBudget.h"

namespace kestrano {

bool LineBudget::take(Clock::time_point now, std::uint64_t &heldBackSince)
{
    const auto second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
    if (second != m_second) {
        m_second = second;
        m_linesThisSecond = 0;
    }
    if (m_linesThisSecond == m_perSecond) {
        m_heldBack.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ++m_linesThisSecond;
    const std::uint64_t heldBack = m_heldBack.load(std::memory_order_relaxed);
    // The total never goes back: with 7 held back and 4 already told, this gives 3.
    heldBackSince = heldBack - m_heldBackTold;
    m_heldBackTold = heldBack;
    return true;
}

} // namespace kestrano

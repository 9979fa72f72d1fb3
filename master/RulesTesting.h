#pragma once

#include "RateLimiter.h"

#include <chrono>

// What the tests of the master's rules share: fixed values where any would do.
namespace kestrano::fixed {

using namespace std::chrono_literals;

// A fixed key, so that which sources share a slot is the same on every run.
inline constexpr RateLimiter::Key Key{0x0123456789abcdef, 0xfedcba9876543210};
// Any time will do; an hour in, so that a test may look back.
inline const RateLimiter::Clock::time_point Start = RateLimiter::Clock::time_point() + 1h;

} // namespace kestrano::fixed

#pragma once

#include <cstdint>

// Wall-clock time, which only records carry (issuedAt, expiresAt, a signed
// request's time): never a deadline or a delay, which the continuous clock
// measures. Components take it as an injected `std::function<std::int64_t()>`
// so tests can move it; this is the real one.

namespace vantely::runtime {

/// Whole seconds since 1970-01-01 UTC by the system clock.
std::int64_t wallSeconds();

}  // namespace vantely::runtime

#pragma once

#include <cstdint>

namespace vantely {

/// True when `end` lies after `now` and at most `window` seconds after it,
/// without overflowing for any pair of times.
inline bool endsWithin(std::int64_t end, std::int64_t now, std::int64_t window) {
    std::int64_t remaining = 0;
    return now < end && !__builtin_sub_overflow(end, now, &remaining) && remaining <= window;
}

}  // namespace vantely

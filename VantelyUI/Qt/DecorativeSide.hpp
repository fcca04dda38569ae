#pragma once

#include <algorithm>
#include <cmath>

namespace vantely {

/// The largest side a decorative picture takes, in points: a caller's odd
/// size never asks for a picture the size of a wall.
inline constexpr double largestDecorativeSide = 1024;

/// The side a decorative picture takes for the size asked: nothing for a
/// size that is not a positive finite number, at most
/// `largestDecorativeSide` otherwise.
inline double decorativeSide(double size) {
    return std::isfinite(size) && size > 0 ? std::min(size, largestDecorativeSide) : 0;
}

}  // namespace vantely

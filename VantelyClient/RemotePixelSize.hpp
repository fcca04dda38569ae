#pragma once

#include <cstdint>

namespace vantely {

/// A size in remote pixels.
struct RemotePixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const RemotePixelSize&, const RemotePixelSize&) = default;
};

}  // namespace vantely

#pragma once

#include <cstdint>

namespace vantely {

/// A pointer position in remote pixels.
struct RemotePointerPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;

    friend bool operator==(const RemotePointerPosition&, const RemotePointerPosition&) = default;
};

}  // namespace vantely

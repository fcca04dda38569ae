#pragma once

#include <cstdint>
#include <optional>

namespace vantely {

/// The scale of a virtual display, valued by its pixels per point.
enum class RemoteDisplayScale : std::int64_t { standard = 1, hiDPI = 2 };

constexpr std::int64_t rawValue(RemoteDisplayScale scale) { return static_cast<std::int64_t>(scale); }

/// standard for 1, hiDPI for 2, nothing for any other number.
constexpr std::optional<RemoteDisplayScale> remoteDisplayScale(std::int64_t rawValue) {
    switch (rawValue) {
    case 1: return RemoteDisplayScale::standard;
    case 2: return RemoteDisplayScale::hiDPI;
    default: return std::nullopt;
    }
}

}  // namespace vantely

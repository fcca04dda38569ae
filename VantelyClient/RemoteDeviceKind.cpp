/*
 * Translates kinds to stored strings and back through one table indexed by the enum's value. A new
 * case needs its string at the same position, since a missing last entry would be an empty string.
 */
#include "VantelyClient/RemoteDeviceKind.hpp"

#include <array>
#include <cstddef>

namespace vantely {
namespace {

// In case order.
constexpr std::array<std::string_view, caseCount<RemoteDeviceKind>()> rawValues{
    "computer",     "laptop",          "tablet",           "phone",       "server",      "pc-tower",
    "single-board", "virtual-machine", "imac-classic",     "imac",        "mac-mini",    "mac-mini-compact",
    "mac-studio",   "mac-pro-front",   "mac-pro-cylinder", "macbook-air", "macbook-neo", "macbook-pro-classic",
    "macbook-pro",
};

}  // namespace

// A value outside the enum makes at() throw std::out_of_range.
std::string_view rawValue(RemoteDeviceKind kind) { return rawValues.at(static_cast<std::size_t>(kind)); }

std::optional<RemoteDeviceKind> remoteDeviceKind(std::string_view rawValue) {
    // Compares exactly, case included: "Mac-Mini" finds nothing.
    for (auto kind : allCases<RemoteDeviceKind>())
        if (rawValues[static_cast<std::size_t>(kind)] == rawValue) return kind;
    return std::nullopt;
}

}  // namespace vantely

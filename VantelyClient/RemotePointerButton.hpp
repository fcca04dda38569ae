#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// A pointer button. Its raw value is a single bit, so a set of held
/// buttons is one byte.
VANTELY_ENUM(RemotePointerButton, primary, middle, secondary)

/// primary 1, middle 2, secondary 4.
constexpr std::uint8_t rawValue(RemotePointerButton button) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(button));
}

/// The button of a raw value; nothing for any value that is not one of the three bits.
constexpr std::optional<RemotePointerButton> remotePointerButton(std::uint8_t rawValue) {
    for (auto button : allCases<RemotePointerButton>())
        if (vantely::rawValue(button) == rawValue) return button;
    return std::nullopt;
}

}  // namespace vantely

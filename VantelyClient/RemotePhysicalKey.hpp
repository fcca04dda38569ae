#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "VantelyClient/RedactedPrinting.hpp"

namespace vantely {

/// A key known by its place on the keyboard rather than by the character it
/// makes: the local key's USB HID usage (Keyboard/Keypad page), the virtual
/// key code and keyboard type the remote host understands (40 ANSI, 41 ISO),
/// and the X11 keysym to send when the host cannot take the key by position.
/// What was typed must not reach a log, so it prints only its type name.
struct RemotePhysicalKey {
    std::uint16_t hidUsage = 0;
    std::uint16_t keyCode = 0;
    std::uint16_t keyboardType = 0;
    std::uint32_t fallbackKeysym = 0;

    /// The key at a HID usage, given the text the local layout produced for
    /// it; nothing for a usage the key table lacks. A character key takes its
    /// keysym from that text when the text is one typable character (so é on
    /// a letter key sends é), else from the table.
    static std::optional<RemotePhysicalKey> create(std::uint16_t hidUsage, std::string_view characters);

    /// The table's keysym of a usage; nothing for a usage it lacks.
    static std::optional<std::uint32_t> fallbackKeysymForHIDUsage(std::uint16_t hidUsage);

    /// False for Caps Lock and the eight modifier keys, which never repeat.
    bool isTypingKey() const;

    friend bool operator==(const RemotePhysicalKey&, const RemotePhysicalKey&) = default;
};

VANTELY_REDACTED_PRINTERS(RemotePhysicalKey)

}  // namespace vantely

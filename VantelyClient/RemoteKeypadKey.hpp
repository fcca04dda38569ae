#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RedactedPrinting.hpp"

namespace vantely {

/// A key of the numeric keypad. Digits typed on it may be a PIN, so it
/// prints only its type name.
struct RemoteKeypadKey {
    struct Digit {
        std::uint8_t value = 0;
        friend bool operator==(const Digit&, const Digit&) = default;
    };
    VANTELY_NESTED_ENUM(Named, enter, clear, decimal, add, subtract, multiply, divide, equals)
    using Value = std::variant<Digit, Named>;

    Value value;

    static RemoteKeypadKey digit(std::uint8_t value) { return {Digit{value}}; }

    /// Its X11 keysym: KP_0 to KP_9 for the digits 0 to 9, nothing above.
    std::optional<std::uint32_t> keysym() const;

    friend bool operator==(const RemoteKeypadKey&, const RemoteKeypadKey&) = default;
};

VANTELY_REDACTED_PRINTERS(RemoteKeypadKey)

}  // namespace vantely

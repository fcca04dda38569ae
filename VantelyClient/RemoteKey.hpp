#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemoteKeyIdentity.hpp"
#include "VantelyClient/RemoteKeypadKey.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"

namespace vantely {

/// A key as the viewer sends it. Keys travel to the host as X11 keysyms;
/// a physical key travels by position instead. It prints only its type
/// name: keys are what the user typed, passwords among them.
struct RemoteKey {
    /// A printable ASCII character.
    struct Ascii {
        std::uint8_t code = 0;
        friend bool operator==(const Ascii&, const Ascii&) = default;
    };
    /// A character beyond ASCII.
    struct UnicodeScalar {
        std::uint32_t scalar = 0;
        friend bool operator==(const UnicodeScalar&, const UnicodeScalar&) = default;
    };
    /// Function key F1, F2 and so on.
    struct Function {
        std::int64_t number = 0;
        friend bool operator==(const Function&, const Function&) = default;
    };
    /// The keys that are known by name; `deleteKey` is the forward delete.
    VANTELY_NESTED_ENUM(Named, capsLock, returnKey, tab, backspace, deleteKey, escape, left, right, up, down, home, end,
                        pageUp, pageDown, shift, control, option, command)
    using Value = std::variant<Ascii, RemotePhysicalKey, UnicodeScalar, Function, RemoteKeypadKey, Named>;

    Value value;

    static RemoteKey ascii(std::uint8_t code) { return {Ascii{code}}; }
    static RemoteKey physical(const RemotePhysicalKey& key) { return {key}; }
    static RemoteKey unicodeScalar(std::uint32_t scalar) { return {UnicodeScalar{scalar}}; }
    static RemoteKey function(std::int64_t number) { return {Function{number}}; }
    static RemoteKey keypad(const RemoteKeypadKey& key) { return {key}; }
    static RemoteKey named(Named key) { return {key}; }

    /// The key one typed character makes: nothing for text over 1024 UTF-8
    /// bytes (counted as given), malformed text, or text that is not exactly
    /// one scalar after canonical composition, and for a scalar no keysym can
    /// carry (controls other than tab and the line ends, U+007F to U+009F,
    /// surrogates, noncharacters, U+FFFE and above). Every key made has a keysym.
    static std::optional<RemoteKey> fromCharacter(std::string_view text);

    /// Its X11 keysym; nothing for a physical key and for values outside
    /// what keysyms carry (see fromCharacter; function keys F1 to F20,
    /// keypad digits 0 to 9).
    std::optional<std::uint32_t> keysym() const;
    /// A physical key, or a key with a keysym.
    bool isSupported() const;
    /// How the key is known while held: by position for a physical key,
    /// else by its keysym; nothing for a key without one.
    std::optional<RemoteKeyIdentity> identity() const;
    /// False for Caps Lock and the modifiers, by name or by position.
    bool isRepeatable() const;

    friend bool operator==(const RemoteKey&, const RemoteKey&) = default;
};

VANTELY_REDACTED_PRINTERS(RemoteKey)

}  // namespace vantely

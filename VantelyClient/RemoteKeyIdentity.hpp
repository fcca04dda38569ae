#pragma once

#include <cstdint>
#include <variant>

#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"

namespace vantely {

/// What makes a held key the same key when it is released: its keysym, or,
/// for a key known by position, its key code and keyboard type. A physical
/// key pressed under one HID usage and released under another that the host
/// sees as the same key is one key; a keysym never matches a position.
/// Prints only its type name, as it names what was typed.
struct RemoteKeyIdentity {
    struct Symbol {
        std::uint32_t keysym = 0;
    };
    using Value = std::variant<Symbol, RemotePhysicalKey>;

    Value value;

    static RemoteKeyIdentity symbol(std::uint32_t keysym) { return {Symbol{keysym}}; }
    static RemoteKeyIdentity physical(const RemotePhysicalKey& key) { return {key}; }

    friend bool operator==(const RemoteKeyIdentity& a, const RemoteKeyIdentity& b);
};

VANTELY_REDACTED_PRINTERS(RemoteKeyIdentity)

}  // namespace vantely

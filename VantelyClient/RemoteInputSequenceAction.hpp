#pragma once

#include <variant>

#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemoteKey.hpp"
#include "VantelyClient/RemotePointerButton.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"

namespace vantely {

/// One step of a scripted input sequence (password entry). Prints only its
/// type name: its keys are a password.
struct RemoteInputSequenceAction {
    struct Key {
        RemoteKey key;
    };
    struct Click {
        RemotePointerButton button = RemotePointerButton::primary;
        RemotePointerPosition position;
    };
    struct Move {
        RemotePointerPosition position;
    };
    using Value = std::variant<Key, Click, Move>;

    Value value;

    static RemoteInputSequenceAction key(const RemoteKey& key) { return {Key{key}}; }
    static RemoteInputSequenceAction click(RemotePointerButton button, RemotePointerPosition position) {
        return {Click{button, position}};
    }
    static RemoteInputSequenceAction move(RemotePointerPosition position) { return {Move{position}}; }
};

VANTELY_REDACTED_PRINTERS(RemoteInputSequenceAction)

}  // namespace vantely

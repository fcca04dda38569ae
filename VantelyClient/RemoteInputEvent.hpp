#pragma once

#include <utility>
#include <variant>

#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemoteKey.hpp"
#include "VantelyClient/RemotePointerButton.hpp"
#include "VantelyClient/RemotePointerPosition.hpp"
#include "VantelyClient/RemoteScrollDelta.hpp"
#include "VantelyClient/RemoteScrollPhase.hpp"

namespace vantely {

/// One input event for the host, positions in remote pixels. It has no
/// equality (read its case instead) and prints only its type name, as keys
/// and pointer paths are the user's.
class RemoteInputEvent {
public:
    struct Move {
        RemotePointerPosition position;
    };
    struct Button {
        RemotePointerButton button = RemotePointerButton::primary;
        bool pressed = false;
        RemotePointerPosition position;
    };
    struct Key {
        RemoteKey key;
        bool pressed = false;
    };
    /// An auto-repeat of a key that is held.
    struct KeyRepeat {
        RemoteKey key;
    };
    struct Scroll {
        RemoteScrollDelta delta;
        RemotePointerPosition position;
        RemoteScrollPhase phase = RemoteScrollPhase::began;
    };
    /// Let go of every held key and button.
    struct ReleaseAll {};
    using Value = std::variant<Move, Button, Key, KeyRepeat, Scroll, ReleaseAll>;

    explicit RemoteInputEvent(Value value) : value_(std::move(value)) {}

    static RemoteInputEvent move(RemotePointerPosition position) { return RemoteInputEvent(Move{position}); }
    static RemoteInputEvent button(RemotePointerButton button, bool pressed, RemotePointerPosition position) {
        return RemoteInputEvent(Button{button, pressed, position});
    }
    static RemoteInputEvent key(RemoteKey key, bool pressed) { return RemoteInputEvent(Key{std::move(key), pressed}); }
    static RemoteInputEvent keyRepeat(RemoteKey key) { return RemoteInputEvent(KeyRepeat{std::move(key)}); }
    static RemoteInputEvent scroll(RemoteScrollDelta delta, RemotePointerPosition position, RemoteScrollPhase phase) {
        return RemoteInputEvent(Scroll{delta, position, phase});
    }
    static RemoteInputEvent releaseAll() { return RemoteInputEvent(ReleaseAll{}); }

    const Value& value() const { return value_; }

private:
    Value value_;
};

VANTELY_REDACTED_PRINTERS(RemoteInputEvent)

}  // namespace vantely

#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyClient/RemotePasswordTarget.hpp"

namespace vantely {

/// The outcome of the wake step that moves the remote pointer so the host
/// shows its password field.
struct RemotePasswordWake {
    /// Why no pointer move was made. positionUnknown: no position was given.
    /// refused: the sequence did not accept the focus or the move.
    /// ticketUnavailable: the entry's conditions (not cancelled, caller
    /// current, sequence valid and confidential) did not hold.
    VANTELY_NESTED_ENUM(Skip, positionUnknown, refused, ticketUnavailable)

    /// The pointer was moved, or the move was skipped for a reason.
    struct Nudge {
        struct Pointer {
            friend bool operator==(const Pointer&, const Pointer&) = default;
        };
        std::variant<Skip, Pointer> value;

        static Nudge skipped(Skip reason) { return {reason}; }
        static Nudge pointer() { return {Pointer{}}; }

        friend bool operator==(const Nudge&, const Nudge&) = default;
    };

    Nudge nudge;
    /// The host keyboard state's revision, read first thing in the step.
    std::uint64_t keyboardReportsBefore = 0;
    /// The settle wait after the move when it completed, else zero.
    runtime::ContinuousClock::duration waited{};
    /// The target the host's state suggested at the end of the step; absent
    /// when the conditions no longer held then or the settle wait failed.
    std::optional<RemotePasswordTarget> target;

    bool didNudgePointer() const { return std::holds_alternative<Nudge::Pointer>(nudge.value); }

    friend bool operator==(const RemotePasswordWake&, const RemotePasswordWake&) = default;
};

}  // namespace vantely

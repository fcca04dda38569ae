#pragma once

#include <variant>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingEngine/RemovalOutcome.hpp"

namespace vantely {

/// Hands a held mapping's final deletion outcome from its event watcher to
/// its release, whichever comes first. The first outcome delivered wins;
/// one waiter only (a second wait is a programming error). Any thread.
class DeletionWaiter {
public:
    /// Records the outcome, unless one was recorded before, and wakes the waiter.
    void deliver(RemovalOutcome outcome);
    /// The outcome, waiting for it when none has been delivered yet.
    runtime::asio::awaitable<RemovalOutcome> wait();

private:
    struct Waiting {
        runtime::Completion<RemovalOutcome> continuation;
    };
    struct Delivered {
        RemovalOutcome outcome;
    };
    struct Pending {};
    using State = std::variant<Waiting, Delivered, Pending>;

    runtime::LockedState<State> state_{State{Pending{}}};
};

}  // namespace vantely

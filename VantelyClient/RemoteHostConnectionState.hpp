#pragma once

#include <optional>

namespace vantely {

/// The host's side of the connection as it affects this viewer.
struct RemoteHostConnectionState {
    /// Whether the host lets this viewer control it; absent when not said.
    std::optional<bool> allowsControl;
    bool isPaused = false;
    bool displaysSleeping = false;
    bool isBusy = false;

    /// The picture stops: the host paused the session or its displays sleep.
    /// A busy host still shows its picture.
    bool isInterrupted() const { return isPaused || displaysSleeping; }

    friend bool operator==(const RemoteHostConnectionState&, const RemoteHostConnectionState&) = default;
};

}  // namespace vantely

/*
 * Derives the input context from a snapshot's stored fields through a row of early exits, so one
 * failed condition is enough to give nothing.
 */
#include "VantelyClient/RemoteDesktopSnapshot.hpp"

namespace vantely {

std::optional<RemoteInputContext> RemoteDesktopSnapshot::inputContext() const {
    if (phase != RemoteConnectionPhase::connected) return std::nullopt;
    if (presentation != RemotePresentationState::displaying) return std::nullopt;
    if (control != RemoteControlAvailability::available) return std::nullopt;
    if (failure) return std::nullopt;
    if (displays.isChanging) return std::nullopt;
    if (hostState.isPaused) return std::nullopt;
    if (hostState.displaysSleeping) return std::nullopt;
    // Both optionals are dereferenced below, so this test must come first.
    if (!connectionID || !display) return std::nullopt;
    return RemoteInputContext{*connectionID, display->id(), display->generation()};
}

}  // namespace vantely

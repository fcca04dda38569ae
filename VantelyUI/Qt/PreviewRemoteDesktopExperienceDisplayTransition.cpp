#include <optional>
#include <utility>
#include <vector>

#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

// A display change as a host makes it: the old display waits for its first
// new frame without input, then the new one is shown with a fresh sink.
// `displayTransition` never gets the new frame.

namespace vantely {

void PreviewRemoteDesktopExperience::beginDisplayTransition(RemoteDisplayDescriptor display,
                                                            std::vector<RemoteMonitor> monitors,
                                                            RemoteDisplaySelection selection) {
    dropInputSink();
    pendingDisplay_ = std::move(display);
    displays_.monitors = std::move(monitors);
    displays_.selection = std::move(selection);
    displays_.selectionAvailability = RemoteFeatureAvailability::available;
    displays_.isChanging = true;

    auto waiting = proposal(RemoteConnectionPhase::connected);
    waiting.presentation = RemotePresentationState::waitingForFirstFrame;
    waiting.display = snapshot_.display;
    waiting.negotiatedMode = snapshot_.negotiatedMode;
    waiting.control = RemoteControlAvailability::notReady;
    publish(std::move(waiting));

    if (scenario_ != RemoteDesktopPreviewScenario::displayTransition) completeDisplayTransition();
}

void PreviewRemoteDesktopExperience::completeDisplayTransition() {
    if (!pendingDisplay_ || !snapshot_.connectionID || snapshot_.phase != RemoteConnectionPhase::connected) return;
    const auto display = *pendingDisplay_;
    pendingDisplay_.reset();
    displays_.selectionAvailability = RemoteFeatureAvailability::available;
    displays_.isChanging = false;

    // Whatever was held on the old display is gone; the user clicks into
    // the new one first.
    const auto connection = *snapshot_.connectionID;
    auto& sink = replaceInputSink(connection, display);
    sink.setFocused(false, {connection, display.id(), display.generation()});

    auto shown = proposal(RemoteConnectionPhase::connected);
    shown.presentation = RemotePresentationState::displaying;
    shown.display = display;
    shown.negotiatedMode = snapshot_.negotiatedMode;
    shown.control = RemoteControlAvailability::available;
    publish(std::move(shown));
}

}  // namespace vantely

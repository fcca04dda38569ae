#pragma once

#include <optional>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteDesktopMode.hpp"
#include "VantelyClient/RemoteSessionChoice.hpp"
#include "VantelyClient/RemoteSessionSelectionContext.hpp"

namespace vantely {

/// One scripted session a preview of the remote-desktop screen plays: the
/// plain desktop, one state of the host, or one kind of failure. The case
/// names are what logs print.
VANTELY_ENUM(RemoteDesktopPreviewScenario, desktop, sleepingHost, pausedHost, unavailableControl, delayedDesktop,
             authenticationRejected, sessionSelection, sessionSelectionAlternatives, occupiedDesktop,
             preparingVirtualDisplays, waitingForFirstFrame, displaysAsleep, displaysAsleepFailure, networkFailure,
             protocolFailure, mediaFailure, viewOnly, cursorChanges, hiddenCursor, compositedCursor,
             unavailableMapping, unsupportedFeatures, verticalScrollingOnly, mediaHealthChanges, multipleDisplays,
             displayTransition, competingSession)

/// The sessions `scenario` offers once the credentials are taken, for a
/// request in `mode`; nothing when it asks no session choice.
std::optional<std::vector<RemoteSessionChoice>> previewSessionChoices(RemoteDesktopPreviewScenario scenario,
                                                                      RemoteDesktopMode mode);

/// What `scenario` shows beside its session choice, if anything.
std::optional<RemoteSessionSelectionContext> previewSessionSelectionContext(RemoteDesktopPreviewScenario scenario);

}  // namespace vantely

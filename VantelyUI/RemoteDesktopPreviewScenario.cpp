/*
 * Two lookups that turn a preview scenario into the session choices on offer and the context shown
 * beside them. They share no state and can be called in either order. Only `occupiedDesktop`
 * yields both; the two session selection scenarios yield choices without context.
 */
#include "VantelyUI/RemoteDesktopPreviewScenario.hpp"

namespace vantely {

std::optional<std::vector<RemoteSessionChoice>> previewSessionChoices(RemoteDesktopPreviewScenario scenario,
                                                                      RemoteDesktopMode mode) {
    using Kind = RemoteSessionChoiceKind;
    switch (scenario) {
        case RemoteDesktopPreviewScenario::sessionSelection:
            // Only the first choice depends on `mode`.
            return std::vector<RemoteSessionChoice>{
                {1, mode == RemoteDesktopMode::highPerformance ? Kind::createAuthenticatedVirtualDesktop
                                                               : Kind::shareCurrentDesktop},
                {2, Kind::replaceExistingSession}};
        case RemoteDesktopPreviewScenario::sessionSelectionAlternatives:
        case RemoteDesktopPreviewScenario::occupiedDesktop:
            return std::vector<RemoteSessionChoice>{{1, Kind::createAuthenticatedVirtualDesktop},
                                                    {2, Kind::shareCurrentDesktop}};
        // A scenario added to the enumeration lands here, and so asks no choice, until it gets a
        // case of its own.
        default:
            return std::nullopt;
    }
}

std::optional<RemoteSessionSelectionContext> previewSessionSelectionContext(RemoteDesktopPreviewScenario scenario) {
    if (scenario != RemoteDesktopPreviewScenario::occupiedDesktop) return std::nullopt;
    return RemoteSessionSelectionContext{"alex", "sam", true, false};
}

}  // namespace vantely

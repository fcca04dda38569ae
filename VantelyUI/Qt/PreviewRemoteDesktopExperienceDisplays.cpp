/*
 * Turns a request to show another monitor, or to resize the monitors, into a new display
 * description and starts a display transition with it. The awaitable entry points only move to the
 * main actor; there the request's context is compared with the snapshot, the target id and region
 * are worked out, and the description is built. The stored display generation advances only once
 * that description exists, so a refused request leaves the generation, monitors and selection as
 * they were.
 */
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteDisplayActionError.hpp"
#include "VantelyClient/RemoteVirtualDisplays.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

// Display selection and resizing. Both build the next display under a new
// generation and hand it to a display transition; nothing changes until the
// new display is known to be valid.

namespace vantely {

namespace {

[[noreturn]] void previewDisplaysRefuse(RemoteDisplayActionError error) {
    throw Failure<RemoteDisplayActionError>(error);
}

/// The monitor with `id`, if listed.
const RemoteMonitor* previewDisplaysMonitor(const std::vector<RemoteMonitor>& monitors, std::uint32_t id) {
    for (const auto& monitor : monitors)
        if (monitor.id == id) return &monitor;
    return nullptr;
}

}  // namespace

runtime::asio::awaitable<void> PreviewRemoteDesktopExperience::selectDisplay(RemoteDisplaySelection selection,
                                                                             RemoteInputContext context) {
    return runOnMainActor(
        [self = shared_from_this(), selection, context] { self->changeSelection(selection, context); });
}

runtime::asio::awaitable<void> PreviewRemoteDesktopExperience::resizeDisplay(RemotePixelSize size,
                                                                             RemoteInputContext context) {
    return runOnMainActor(
        [self = shared_from_this(), size, context] { self->resizeMonitors(size, std::nullopt, context); });
}

runtime::asio::awaitable<void> PreviewRemoteDesktopExperience::resizeDisplay(RemotePixelSize size,
                                                                             std::optional<RemoteDisplayScale> scale,
                                                                             RemoteInputContext context) {
    // An absent scale stays absent, which resizeMonitors takes as keeping the present scale of
    // each monitor.
    std::optional<double> pixelsPerPoint;
    if (scale) pixelsPerPoint = static_cast<double>(rawValue(*scale));
    return runOnMainActor([self = shared_from_this(), size, pixelsPerPoint, context] {
        self->resizeMonitors(size, pixelsPerPoint, context);
    });
}

// The snapshot's connection and display are dereferenced to build the current context, so their
// presence is tested first. During a pending change the snapshot still shows the old display, so a
// caller using that display's context gets busy, while one with an older generation gets
// staleContext.
void PreviewRemoteDesktopExperience::checkDisplayAction(const RemoteInputContext& context) const {
    if (snapshot_.phase != RemoteConnectionPhase::connected || !snapshot_.connectionID || !snapshot_.display)
        previewDisplaysRefuse(RemoteDisplayActionError::notReady);
    const RemoteInputContext current{*snapshot_.connectionID, snapshot_.display->id(), snapshot_.display->generation()};
    if (context != current) previewDisplaysRefuse(RemoteDisplayActionError::staleContext);
    if (displays_.isChanging) previewDisplaysRefuse(RemoteDisplayActionError::busy);
}

void PreviewRemoteDesktopExperience::changeSelection(const RemoteDisplaySelection& selection,
                                                     const RemoteInputContext& context) {
    checkDisplayAction(context);
    if (displays_.selectionAvailability != RemoteFeatureAvailability::available)
        previewDisplaysRefuse(RemoteDisplayActionError::unsupported);
    const auto desktopSize = snapshot_.display->desktopSize();
    std::uint32_t id = allDisplaysID;
    RemotePixelRegion region{0, 0, desktopSize};
    if (const auto* chosen = std::get_if<RemoteDisplaySelection::Monitor>(&selection.value)) {
        const auto* monitor = previewDisplaysMonitor(displays_.monitors, chosen->id);
        if (!monitor) previewDisplaysRefuse(RemoteDisplayActionError::invalidSelection);
        id = monitor->id;
        region = monitor->bounds;
    }
    // Choosing the current selection again succeeds without a transition or a new generation. The
    // test follows the lookup, so a monitor that is no longer listed is still refused.
    if (displays_.selection == selection) return;
    auto display = describeDisplay(id, displayGeneration_ + 1, desktopSize, region, true);
    if (!display) previewDisplaysRefuse(RemoteDisplayActionError::invalidSelection);
    ++displayGeneration_;
    beginDisplayTransition(std::move(*display), displays_.monitors, selection);
}

void PreviewRemoteDesktopExperience::resizeMonitors(RemotePixelSize size, std::optional<double> scale,
                                                    const RemoteInputContext& context) {
    checkDisplayAction(context);
    if (displays_.resizeAvailability != RemoteFeatureAvailability::available)
        previewDisplaysRefuse(RemoteDisplayActionError::unsupported);
    // Each monitor must be a size a virtual display may have.
    if (!RemoteVirtualDisplays(RemoteVirtualDisplays::Count::one, size, false, RemoteDisplayScale::standard).isValid())
        previewDisplaysRefuse(RemoteDisplayActionError::invalidSize);

    // A reference to the stored list, so the old scales must be read before the transition
    // replaces that list.
    const auto& previous = displays_.monitors;
    std::vector<std::uint32_t> ids;
    for (const auto& monitor : previous) ids.push_back(monitor.id);
    auto monitors = monitorsInARow(ids, size, scale.value_or(1.0));
    // Without a requested scale the 1.0 above is only a placeholder; each new monitor takes the
    // scale of the old one at the same index, which relies on the row keeping the order of the
    // ids.
    if (!scale) {
        for (std::size_t index = 0; index < monitors.size(); ++index) monitors[index].scale = previous[index].scale;
    }
    // The monitors stand side by side, so only the width grows: two at 1920 × 1080 make a desktop
    // of 3840 × 1080.
    const RemotePixelSize desktopSize{size.width * static_cast<std::int64_t>(monitors.size()), size.height};

    std::uint32_t id = allDisplaysID;
    RemotePixelRegion region{0, 0, desktopSize};
    // A selected monitor stays selected and gets its bounds from the new row; otherwise the region
    // remains the whole desktop.
    if (const auto* chosen = std::get_if<RemoteDisplaySelection::Monitor>(&displays_.selection.value)) {
        if (const auto* monitor = previewDisplaysMonitor(monitors, chosen->id)) {
            id = monitor->id;
            region = monitor->bounds;
        }
    }
    auto display = describeDisplay(id, displayGeneration_ + 1, desktopSize, region, true);
    if (!display) previewDisplaysRefuse(RemoteDisplayActionError::invalidSize);
    ++displayGeneration_;
    beginDisplayTransition(std::move(*display), std::move(monitors), displays_.selection);
}

}  // namespace vantely

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "VantelyClient/RemoteCursorUpdate.hpp"
#include "VantelyUI/Qt/PreviewCursorImages.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

// The steps a preview host plays over time. Each checks that its scenario
// and the session still allow it, so a host may call them on any timer.

namespace vantely {

namespace {

/// Played in order; the last entry ends the session.
constexpr std::array previewMediaHealthScript{
    RemoteMediaHealth::progressing, RemoteMediaHealth::quiescent,   RemoteMediaHealth::receivingWithoutOutput,
    RemoteMediaHealth::recovering,  RemoteMediaHealth::progressing, RemoteMediaHealth::failed};

/// The cursor script: the three preview pictures, then no cursor.
constexpr std::int64_t previewCursorScriptLength = 4;

}  // namespace

void PreviewRemoteDesktopExperience::advanceCursorStep() {
    if (scenario_ != RemoteDesktopPreviewScenario::cursorChanges) return;
    if (snapshot_.phase != RemoteConnectionPhase::connected) return;
    const auto context = cursorContext();
    if (!context) return;
    cursorStep_ = (cursorStep_ + 1) % previewCursorScriptLength;
    const auto update =
        cursorStep_ < previewCursorScriptLength - 1
            ? RemoteCursorUpdate::shape(previewCursorImage(static_cast<PreviewCursorVariant>(cursorStep_)))
            : RemoteCursorUpdate::hidden();
    surface()->host().apply(update, *context);
    republish();
}

void PreviewRemoteDesktopExperience::advanceMediaHealthStep() {
    if (scenario_ != RemoteDesktopPreviewScenario::mediaHealthChanges) return;
    if (snapshot_.phase != RemoteConnectionPhase::connected ||
        snapshot_.negotiatedMode != RemoteDesktopMode::highPerformance ||
        snapshot_.presentation != RemotePresentationState::displaying)
        return;
    // The step rises to the last entry and stays there.
    const auto last = static_cast<std::int64_t>(previewMediaHealthScript.size()) - 1;
    const auto health = previewMediaHealthScript[static_cast<std::size_t>(mediaHealthStep_)];
    mediaHealthStep_ = std::min(mediaHealthStep_, last - 1) + 1;
    if (health == RemoteMediaHealth::failed) {
        fail(RemoteConnectionFailureKind::mediaFailure, RemoteRecoverySuggestion::retry);
        return;
    }
    // Only the session's shape carries over; host state and the rest start
    // from their defaults.
    auto step = proposal(snapshot_.phase);
    step.negotiatedMode = snapshot_.negotiatedMode;
    step.presentation = snapshot_.presentation;
    step.display = snapshot_.display;
    step.control = snapshot_.control;
    step.mediaHealth = health;
    publish(std::move(step));
}

void PreviewRemoteDesktopExperience::announceRemoteClipboardChange() {
    if (!snapshot_.clipboard.canReceive) return;
    ++clipboardRevision_;
    republish();
}

}  // namespace vantely

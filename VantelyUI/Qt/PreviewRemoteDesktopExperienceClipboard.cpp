/*
 * Both directions pass one access check and then use one stored text, so a later send replaces an
 * earlier one. A send runs as a step on the main actor and is checked inside that step, against
 * the session as it stands then.
 */
#include <utility>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteClipboardActionError.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

// The preview computer's clipboard is one text: what the viewer sends is
// what it reads back.

namespace vantely {

void PreviewRemoteDesktopExperience::checkClipboardAccess(RemoteConnectionID connectionID) const {
    if (snapshot_.connectionID != connectionID)
        throw Failure<RemoteClipboardActionError>(RemoteClipboardActionError::staleConnection);
    // Being connected is not enough: during a display transition the presentation is
    // waitingForFirstFrame, so clipboard calls are refused until the new display is shown.
    if (!applicationActive_ || snapshot_.phase != RemoteConnectionPhase::connected ||
        snapshot_.presentation != RemotePresentationState::displaying)
        throw Failure<RemoteClipboardActionError>(RemoteClipboardActionError::notReady);
    if (offersNoControl()) throw Failure<RemoteClipboardActionError>(RemoteClipboardActionError::unsupported);
}

runtime::asio::awaitable<void> PreviewRemoteDesktopExperience::sendClipboardText(RemoteClipboardText text,
                                                                                 RemoteConnectionID connectionID) {
    return runOnMainActor([self = shared_from_this(), text = std::move(text), connectionID]() mutable {
        self->checkClipboardAccess(connectionID);
        self->clipboard_ = std::move(text);
    });
}

RemoteClipboardText PreviewRemoteDesktopExperience::receivedClipboardText(RemoteConnectionID connectionID) {
    checkClipboardAccess(connectionID);
    return clipboard_;
}

}  // namespace vantely

/*
 * Turns a guest gateway's event into the runtime's own event, tagged with the share's request id,
 * and offers it to the subscribers.
 */
#include "VantelyLinkPlatform/NativeSharing/TemporaryRuntimeEvents.hpp"

#include <variant>

namespace vantely {

namespace {

// There is no catch-all overload, so a new kind of guest event has to be translated here before
// the visit compiles. The id is held by reference because the visitor lives only for the visit.
struct GuestEventTranslation {
    const UUID& requestID;

    LinkRuntimeEvent operator()(const TemporaryGuestEvent::Claimed&) const {
        return {LinkRuntimeEvent::GuestClaimed{requestID}};
    }
    LinkRuntimeEvent operator()(const TemporaryGuestEvent::WaitingForNativeConsent&) const {
        return {LinkRuntimeEvent::GuestWaiting{requestID}};
    }
    LinkRuntimeEvent operator()(const TemporaryGuestEvent::Connected& connected) const {
        return {LinkRuntimeEvent::GuestConnected{requestID, connected.sessionID, connected.remainingLifetime}};
    }
    LinkRuntimeEvent operator()(const TemporaryGuestEvent::Ended&) const {
        return {LinkRuntimeEvent::GuestEnded{requestID}};
    }
};

}  // namespace

void TemporaryRuntimeEvents::emitGuestEvent(const TemporaryGuestEvent& event, const UUID& requestID) {
    emit(std::visit(GuestEventTranslation{requestID}, event.value));
}

}  // namespace vantely

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteAudioActionError.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

// Only a high-performance session carries audio; the preview plays none and
// only reports the user's wish.

namespace vantely {

void PreviewRemoteDesktopExperience::setAudioEnabled(bool enabled, RemoteConnectionID connectionID) {
    if (snapshot_.connectionID != connectionID)
        throw Failure<RemoteAudioActionError>(RemoteAudioActionError::staleConnection);
    if (snapshot_.phase != RemoteConnectionPhase::connected)
        throw Failure<RemoteAudioActionError>(RemoteAudioActionError::notReady);
    if (snapshot_.negotiatedMode != RemoteDesktopMode::highPerformance ||
        scenario_ == RemoteDesktopPreviewScenario::unsupportedFeatures)
        throw Failure<RemoteAudioActionError>(RemoteAudioActionError::unsupported);
    audioEnabled_ = enabled;
    republish();
}

}  // namespace vantely

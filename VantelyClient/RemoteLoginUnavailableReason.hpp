#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Why the password cannot be entered now, or what an automatic check waits
/// for: the feature is off; the connection is not active; the session is not
/// ready; no credentials; the stored password cannot be typed; the episode's
/// attempt is used; the remote screen is not recognised; no field takes
/// input; the evidence about the screen is stale; screen capture, screen
/// recognition or the media are unavailable.
VANTELY_ENUM(RemoteLoginUnavailableReason, disabled, inactive, notReady, credentialsUnavailable, unsupportedPassword,
             attemptConsumed, unrecognizedScreen, noActionableField, staleEvidence, captureUnavailable,
             recognitionUnavailable, mediaUnavailable)

}  // namespace vantely

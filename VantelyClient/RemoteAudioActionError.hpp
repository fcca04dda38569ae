#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of starting and stopping a session's audio; thrown inside
/// `Failure<RemoteAudioActionError>`.
VANTELY_ENUM(RemoteAudioActionError, staleConnection, notReady, unsupported, busy, playbackFailed)

}  // namespace vantely

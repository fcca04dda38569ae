#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where the audio of a session stands, as its snapshot carries it.
VANTELY_ENUM(RemoteAudioState, unavailable, disabled, starting, playing, stopping, failed)

}  // namespace vantely

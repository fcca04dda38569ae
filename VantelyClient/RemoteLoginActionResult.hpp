#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The client's answer to a user's action on an episode: accepted; the
/// episode is no longer current; the action is not available; the episode's
/// attempt was already made.
VANTELY_ENUM(RemoteLoginActionResult, accepted, staleEpisode, unavailable, alreadyAttempted)

}  // namespace vantely

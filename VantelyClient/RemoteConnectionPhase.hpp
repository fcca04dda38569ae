#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Where a connection stands, from before the first attempt to its end.
VANTELY_ENUM(RemoteConnectionPhase, idle, connecting, awaitingUserResponse, authenticating, configuring, connected,
             disconnecting, disconnected, failed)

/// Whether a connection is under way: from connecting until it has gone
/// (disconnecting still counts, since the session is not yet released).
constexpr bool isActive(RemoteConnectionPhase phase) {
    return phase != RemoteConnectionPhase::idle && phase != RemoteConnectionPhase::disconnected &&
           phase != RemoteConnectionPhase::failed;
}

}  // namespace vantely

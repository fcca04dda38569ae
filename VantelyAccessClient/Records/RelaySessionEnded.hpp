#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The relay ended the relay session (WebSocket close code 4000).
VANTELY_ENUM(RelaySessionEnded, closed)

using RelaySessionEndedFailure = Failure<RelaySessionEnded>;

}  // namespace vantely

#pragma once

#include <string_view>

// The WebSocket subprotocol each of the service's sockets speaks: a device
// offers it and the service selects it, or refuses the upgrade.

namespace vantely::service_subprotocol {

/// The host's control connection and its source-observation probes.
inline constexpr std::string_view control = "vantely-control-v1";
/// Relay sockets.
inline constexpr std::string_view relay = "vantely-relay-v3";

}  // namespace vantely::service_subprotocol

#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Records/InternetRouteSelection.hpp"
#include "VantelyAccessClient/Records/RouteAttemptDiagnostics.hpp"

namespace vantely {

/// One road to a host inside a route race, generic over the identity its
/// proof yields (GatewayPeerIdentity for paired devices,
/// TemporaryGatewayPeerIdentity for guests).
template <class Identity>
struct RouteAttempt {
    using Result = std::pair<Identity, InternetRouteSelection>;

    UUID id = UUID::random();
    /// The stream this attempt connects; after a win the race forwards to it.
    GatewayByteStream stream;
    /// When present, the attempt is recorded as a route attempt span.
    std::optional<RouteAttemptDiagnostics::Transport> transport;
    /// How long after the race starts this attempt begins (zero or less: at once).
    runtime::ContinuousClock::duration delay{};
    /// Limit for `start`, counted from when it begins; none without one.
    std::optional<runtime::ContinuousClock::duration> timeout;
    /// Connects `stream` and proves the peer.
    std::function<runtime::asio::awaitable<Result>()> start;
};

}  // namespace vantely

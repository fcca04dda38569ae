#pragma once

#include <optional>

#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayConnectionPath.hpp"
#include "VantelyAccessClient/Records/InternetRouteSelection.hpp"

namespace vantely {

/// The cell in which a route race records the road that won, which may be
/// known only after the stream has been handed on; the stream answers its
/// connection path from here. Thread-safe; the underlying stream is never
/// called with the lock held.
class GatewayPathObservation {
public:
    /// Stores the path of `selection`, replacing any earlier one; ignored once closed.
    void record(const InternetRouteSelection& selection);
    /// Forgets the path for good, then closes the underlying stream.
    void close(const GatewayByteStream& underlying);
    /// The recorded path. A TCP kind recorded without a route takes the
    /// underlying stream's route, asked afresh on every call.
    std::optional<GatewayConnectionPath> connectionPath(const GatewayByteStream& underlying) const;

    /// directTCP → directTCP with its route; directInternet → mappedTCP;
    /// directUDP → udp4 for a numeric IPv4 address, else udp6, with its
    /// route; localNetwork → localTCP; relay → relay.
    static GatewayConnectionPath pathOf(const InternetRouteSelection& selection);

private:
    struct State {
        bool closed = false;
        std::optional<GatewayConnectionPath> path;
    };
    runtime::LockedState<State> state_;
};

}  // namespace vantely

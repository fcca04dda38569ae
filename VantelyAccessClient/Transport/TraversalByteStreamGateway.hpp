#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"

namespace vantely {

/// What the session adds when it hands its byte stream to a gateway.
struct TraversalGatewayOptions {
    /// Which road carries the stream: the session knows, the stream does not.
    std::function<std::optional<GatewayConnectionPath>()> connectionPath = [] {
        return std::optional<GatewayConnectionPath>();
    };
    /// The clock of authorization deadlines.
    runtime::Clock clock = runtime::Clock::continuous();
};

/// The byte stream as a gateway sees it: receive is read() (a chunk longer
/// than asked for is handed out in parts), so the end of the stream is the
/// failure PeerTLSError::closed, never an absent or empty receive; send is
/// write(); close is the stream's stop, which ends the whole session, as does
/// reaching the authorization deadline, whose timer runs on `executor` (it
/// has no default: without one the deadline could never end the session; an
/// empty one throws std::invalid_argument). The stream does not write to the
/// Screen Sharing server, so it needs nothing of a write permit.
GatewayByteStream traversalGatewayByteStream(std::shared_ptr<TraversalByteStream> stream,
                                             runtime::asio::any_io_executor executor,
                                             TraversalGatewayOptions options = {});

}  // namespace vantely

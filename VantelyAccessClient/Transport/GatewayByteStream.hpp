#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/GatewayConnectionPath.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Records/GatewayTransportBufferSnapshot.hpp"
#include "VantelyAccessClient/Transport/GatewayWritePermit.hpp"

// The one shape in which every transport (peer TLS, direct TCP, traversal
// byte stream, relay tunnel, the loopback Screen Sharing connection) hands a
// byte stream to a gateway.

namespace vantely {

/// Six operations supplied by whoever owns the connection behind the stream,
/// all callable from any thread or task. One receive and one send may be in
/// flight at once, and close may come at any moment, also from a cancellation
/// handler while they are.
///
/// Callers go through receiveChunk, sendChunk and receiveExactly, which
/// enforce the chunk rules and close the whole stream when the waiting task
/// is cancelled.
struct GatewayByteStream {
    /// The most bytes one bounded receive or send carries.
    static constexpr std::size_t maximumChunkLength = 65536;
    /// The most a local TCP leg (the Screen Sharing server's connection, a
    /// gateway's accepted loopback socket) carries at once: a screen update
    /// is megabytes, and every chunk pays a pass through both legs.
    static constexpr std::size_t maximumLocalChunkLength = 1 << 20;
    /// The most bytes receiveExactly gathers: above every frame of the
    /// system, so a length read from the wire cannot make it reserve more.
    static constexpr std::size_t maximumExactLength = 1 << 20;

    using Receive = std::function<runtime::asio::awaitable<std::optional<Bytes>>(std::size_t maximumLength)>;
    using Send = std::function<runtime::asio::awaitable<void>(Bytes bytes, GatewayWritePermit permit)>;

    /// The next 1 to maximumLength bytes in order; nothing once the far end
    /// has finished sending.
    Receive receive;
    /// Sends the bytes in order. A stream to the Screen Sharing server writes
    /// through `permit.perform` and fails with GatewayError::closed when the
    /// permit refuses.
    Send send;
    /// Ends the stream both ways; pending and later operations fail; closing
    /// twice does nothing.
    std::function<void()> close;
    /// The stream must end by this instant; a later call replaces it.
    std::function<void(runtime::ContinuousInstant deadline)> setAuthorizationDeadline;
    /// Which kind of road carries the stream, when known.
    std::function<std::optional<GatewayConnectionPath>()> connectionPath;
    /// The transport's buffer fill now, when the transport can tell.
    std::function<std::optional<GatewayTransportBufferSnapshot>()> transportSnapshot;
    /// The most bytes one receive or send of this stream carries:
    /// maximumChunkLength, or up to maximumLocalChunkLength on a local TCP leg.
    std::size_t chunkLimit = maximumChunkLength;

    /// At most `maximumLength` (1 to chunkLimit) bytes, or nothing at the end
    /// of the stream. Fails with adapterViolation for a length out of range
    /// (without receiving) and for an empty or oversized reply.
    runtime::asio::awaitable<std::optional<Bytes>> receiveChunk(std::size_t maximumLength) const;
    /// Sends 1 to chunkLimit bytes under `permit`; other sizes fail with
    /// adapterViolation before anything is sent.
    runtime::asio::awaitable<void> sendChunk(Bytes bytes, GatewayWritePermit permit) const;
    /// Exactly `count` bytes (none for 0; above maximumExactLength fails with
    /// adapterViolation), gathered from receives of at most chunkLimit bytes each;
    /// the end of the stream first fails with closed, an empty or oversized
    /// reply with adapterViolation.
    runtime::asio::awaitable<Bytes> receiveExactly(std::size_t count) const;
};

}  // namespace vantely

#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUIC.hpp"

namespace vantely {

/// One attempt at a QUIC carrier: its QUIC end, the loopback bridge socket
/// between that end and the session's packets (delivering batches), the lifetime that owns the
/// attempt's tasks, and the session's QUIC epoch for it. Closing the
/// lifetime closes the QUIC end and the bridge.
class TraversalQUICGeneration {
public:
    /// Receive and send buffers of the bridge socket.
    static constexpr int bridgeBufferSize = 1048576;

    /// Throws PeerTLSFailure(unavailable) when the bridge cannot be opened;
    /// nothing of the attempt stays open then.
    explicit TraversalQUICGeneration(std::uint64_t epoch,
                                     runtime::asio::any_io_executor executor = defaultExecutor());

    const std::uint64_t epoch;
    const std::shared_ptr<TraversalQUIC> quic;
    const std::shared_ptr<TraversalDatagramSocket> bridge;
    const std::shared_ptr<TraversalLifetime> lifetime;

private:
    static runtime::asio::any_io_executor defaultExecutor();
    static std::shared_ptr<TraversalDatagramSocket> openBridge(const std::shared_ptr<TraversalQUIC>& quic,
                                                               const runtime::asio::any_io_executor& executor);
};

}  // namespace vantely

#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"

#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely {

TraversalQUICGeneration::TraversalQUICGeneration(std::uint64_t epoch, runtime::asio::any_io_executor executor)
    : epoch(epoch),
      quic(TraversalQUIC::make(executor)),
      bridge(openBridge(quic)),
      lifetime(std::make_shared<TraversalLifetime>(executor)) {
    lifetime->addCloser([quic = quic] { quic->close(); });
    lifetime->addCloser([bridge = bridge] { bridge->close(); });
}

runtime::asio::any_io_executor TraversalQUICGeneration::defaultExecutor() { return traversalExecutor(); }

std::shared_ptr<TraversalDatagramSocket> TraversalQUICGeneration::openBridge(const std::shared_ptr<TraversalQUIC>& quic) {
    try {
        return TraversalDatagramSocket::open(true, bridgeBufferSize);
    } catch (...) {
        quic->close();
        throw;
    }
}

}  // namespace vantely

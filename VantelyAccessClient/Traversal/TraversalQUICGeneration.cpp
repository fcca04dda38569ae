#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"

#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely {

TraversalQUICGeneration::TraversalQUICGeneration(std::uint64_t epoch, runtime::asio::any_io_executor executor)
    : epoch(epoch),
      quic(TraversalQUIC::make(executor)),
      bridge(openBridge(quic, executor)),
      lifetime(std::make_shared<TraversalLifetime>(executor)) {
    lifetime->addCloser([quic = quic] { quic->close(); });
    lifetime->addCloser([bridge = bridge] { bridge->close(); });
}

runtime::asio::any_io_executor TraversalQUICGeneration::defaultExecutor() { return traversalExecutor(); }

std::shared_ptr<TraversalDatagramSocket> TraversalQUICGeneration::openBridge(const std::shared_ptr<TraversalQUIC>& quic,
                                                                          const runtime::asio::any_io_executor& executor) {
    // The bridge reads on the generation's executor, beside its QUIC engine,
    // and hands on what a read pass took at once: the engine sends in bursts.
    auto dependencies = TraversalDatagramSocket::systemDependencies();
    dependencies.executor = executor;
    try {
        return TraversalDatagramSocket::open(true, bridgeBufferSize, dependencies,
                                             TraversalDatagramSocket::Delivery::batches);
    } catch (...) {
        quic->close();
        throw;
    }
}

}  // namespace vantely

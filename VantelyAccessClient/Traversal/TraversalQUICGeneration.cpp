/*
 * Creates the QUIC end and the link for one epoch and ties both to a lifetime on the same
 * executor.
 */
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"

#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely {

TraversalQUICGeneration::TraversalQUICGeneration(std::uint64_t epoch, runtime::asio::any_io_executor executor)
    : epoch(epoch),
      quic(TraversalQUIC::make(executor)),
      link(TraversalQUICLink::make()),
      lifetime(std::make_shared<TraversalLifetime>(executor)) {
    // The closers capture the shared pointers rather than the generation, so they work without it.
    lifetime->addCloser([quic = quic] { quic->close(); });
    lifetime->addCloser([link = link] { link->close(); });
}

runtime::asio::any_io_executor TraversalQUICGeneration::defaultExecutor() { return quicEngineExecutor(); }

}  // namespace vantely

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

// Connectivity traffic leaving the session's UDP sockets: the send gate,
// one connectivity check, one hunt probe, and the check loop.

namespace vantely {

namespace asio = runtime::asio;

const TraversalDatagramIO* TraversalSession::datagramSocket(std::int64_t index) const {
    if (index == 0) return &socket;
    auto found = auxiliaryIO.find(index);
    return found == auxiliaryIO.end() ? nullptr : &found->second;
}

void TraversalSession::sendDatagram(ByteView bytes, const TraversalEndpoint& destination, std::int64_t index) {
    if (lifetime->isClosed()) return;
    if (configuration.permitsDatagram && !configuration.permitsDatagram(bytes, destination)) return;
    if (const auto* io = datagramSocket(index)) io->send(bytes, destination);
}

void TraversalSession::sendCheck(const TraversalPath&, Instant) {}
void TraversalSession::sendHunt(const TraversalPath&, Instant) {}
asio::awaitable<void> TraversalSession::runChecks() { co_return; }

}  // namespace vantely

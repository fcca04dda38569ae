#include "VantelyAccessClient/Relay/RelayReattachment.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

struct RelayReattachment::State {};

RelayReattachment::RelayReattachment(RelayAllocation allocation, PairingSigner signer,
                                     const RendezvousTransport& transport, RelayWebSocketOptions options)
    : initial(RelayWebSocket::create(transport.relayURLFor(allocation),
                                     transport.relayURLFor(allocation).scheme() == "ws", std::nullopt, options)),
      allocation(std::move(allocation)),
      signer_(std::move(signer)),
      url_(transport.relayURLFor(this->allocation)),
      options_(std::move(options)) {}

RelayReattachment::~RelayReattachment() { close(); }

runtime::asio::awaitable<TraversalRelayReplacement> RelayReattachment::reattach() {
    throw PeerTLSFailure(PeerTLSError::unavailable);
    co_return TraversalRelayReplacement{};
}

void RelayReattachment::close() { initial->close(1000); }

}  // namespace vantely

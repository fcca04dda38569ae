#include "VantelyAccessClient/Relay/RelayHostTunnel.hpp"

#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

struct RelayHostTunnel::Private {
    Parts parts;
};

std::shared_ptr<RelayHostTunnel> RelayHostTunnel::create(Parts parts) {
    return std::shared_ptr<RelayHostTunnel>(new RelayHostTunnel(std::make_shared<Private>(Private{std::move(parts)})));
}

RelayHostTunnel::RelayHostTunnel(std::shared_ptr<Private> state) : state_(std::move(state)) {}

runtime::asio::awaitable<void> RelayHostTunnel::run() {
    close();
    throw PeerTLSFailure(PeerTLSError::unavailable);
    co_return;
}

void RelayHostTunnel::close() { closeKeepingAllocation(); }

void RelayHostTunnel::closeKeepingAllocation() {
    state_->parts.reattachment->close();
    state_->parts.tunnel->close();
}

const std::shared_ptr<AdaptivePeerTunnel>& RelayHostTunnel::tunnel() const { return state_->parts.tunnel; }
const RelayLoopbackConnection& RelayHostTunnel::local() const { return state_->parts.local; }
const RelayAllocation& RelayHostTunnel::allocation() const { return state_->parts.allocation; }

}  // namespace vantely

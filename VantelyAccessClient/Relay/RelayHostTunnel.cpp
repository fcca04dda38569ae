#include "VantelyAccessClient/Relay/RelayHostTunnel.hpp"

#include <utility>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Relay/RelaySessionCancel.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

struct RelayHostTunnel::Private {
    explicit Private(Parts parts) : parts(std::move(parts)) {}

    Parts parts;
    /// Set once by close(); the port report is made under it, so it can never follow the absence report.
    runtime::LockedState<bool> closed{false};
};

std::shared_ptr<RelayHostTunnel> RelayHostTunnel::create(Parts parts) {
    if (!parts.now) parts.now = runtime::wallSeconds;
    return std::shared_ptr<RelayHostTunnel>(new RelayHostTunnel(std::make_shared<Private>(std::move(parts))));
}

RelayHostTunnel::RelayHostTunnel(std::shared_ptr<Private> state) : state_(std::move(state)) {}

asio::awaitable<void> RelayHostTunnel::run() {
    auto state = state_;
    const Parts& parts = state->parts;
    try {
        co_await parts.reattachment->initial->join(parts.allocation, parts.signer, false);
        OpaqueRelayStream stream = co_await parts.tunnel->start();
        co_await parts.local.start();
        bool reported = state->closed.withLock([&](bool& closed) {
            auto port = parts.local.localPort();
            if (closed || !port) return false;
            parts.observation(parts.allocation.sessionID, port);
            return true;
        });
        if (!reported) throw PeerTLSFailure(PeerTLSError::closed);
        co_await OpaqueRelayStream::bridge(std::move(stream), parts.local.stream());
    } catch (...) {
        close();
        throw;
    }
    close();
}

void RelayHostTunnel::close() {
    if (!markClosed()) return;
    const Parts& parts = state_->parts;
    parts.observation(parts.allocation.sessionID, std::nullopt);
    releaseAll();
    cancelRelaySession(parts.allocation.request.payload.route, parts.allocation.sessionID, parts.signer,
                       parts.transport, parts.now);
}

void RelayHostTunnel::closeKeepingAllocation() {
    // The session ID and its port reports belong to the session that runs, so this one tells nothing.
    if (markClosed()) releaseAll();
}

bool RelayHostTunnel::markClosed() {
    return state_->closed.withLock([](bool& closed) { return !std::exchange(closed, true); });
}

void RelayHostTunnel::releaseAll() {
    const Parts& parts = state_->parts;
    parts.reattachment->close();
    parts.local.close();
    parts.tunnel->close();
}

const std::shared_ptr<AdaptivePeerTunnel>& RelayHostTunnel::tunnel() const { return state_->parts.tunnel; }
const RelayLoopbackConnection& RelayHostTunnel::local() const { return state_->parts.local; }
const RelayAllocation& RelayHostTunnel::allocation() const { return state_->parts.allocation; }

}  // namespace vantely

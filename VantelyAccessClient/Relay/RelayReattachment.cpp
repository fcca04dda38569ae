#include "VantelyAccessClient/Relay/RelayReattachment.hpp"

#include <exception>
#include <utility>

#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

namespace vantely {

namespace {

std::shared_ptr<RelayWebSocket> openSocket(const URL& url, const RelayWebSocketOptions& options) {
    // Plain "ws" is only ever a loopback test service; the socket refuses it anywhere else.
    return RelayWebSocket::create(url, url.scheme() == "ws", std::nullopt, options);
}

}  // namespace

struct RelayReattachment::State {
    bool closed = false;
    /// The socket that carries the session now.
    std::shared_ptr<RelayWebSocket> current;
    /// The socket of the re-attachment under way, never `current`.
    std::shared_ptr<RelayWebSocket> pending;
};

RelayReattachment::RelayReattachment(RelayAllocation allocation, PairingSigner signer,
                                     const RendezvousTransport& transport, RelayWebSocketOptions options)
    : RelayReattachment(transport.relayURLFor(allocation), std::move(allocation), std::move(signer),
                        std::move(options)) {}

RelayReattachment::RelayReattachment(URL url, RelayAllocation&& allocation, PairingSigner&& signer,
                                     RelayWebSocketOptions&& options)
    : initial(openSocket(url, options)),
      allocation(std::move(allocation)),
      signer_(std::move(signer)),
      url_(std::move(url)),
      options_(std::move(options)),
      state_(std::make_shared<runtime::LockedState<State>>(State{false, initial, nullptr})) {}

RelayReattachment::~RelayReattachment() { close(); }

runtime::asio::awaitable<TraversalRelayReplacement> reattachHolding(std::shared_ptr<RelayReattachment> reattachment) {
    TraversalRelayReplacement replacement = co_await reattachment->reattach();
    co_return replacement;
}

runtime::asio::awaitable<TraversalRelayReplacement> RelayReattachment::reattach() {
    // Without carrier epochs the relay could not tell the new socket's bytes from the old one's.
    if (allocation.carrierVersion != 1) throw PeerTLSFailure(PeerTLSError::unavailable);
    auto socket = openSocket(url_, options_);
    bool admitted = state_->withLock([&](State& state) {
        if (state.closed || state.pending) return false;
        state.pending = socket;
        return true;
    });
    if (!admitted) {
        socket->close(websocket_close::goingAway);
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    std::shared_ptr<RelayWebSocket> previous;
    std::uint64_t epoch = 0;
    try {
        co_await socket->join(allocation, signer_, true);
        auto carrierEpoch = socket->carrierEpoch();
        if (!carrierEpoch) throw PairingFailure(PairingError::invalidProof);
        epoch = *carrierEpoch;
        bool swapped = state_->withLock([&](State& state) {
            if (state.closed || state.pending != socket) return false;
            state.pending = nullptr;
            previous = std::exchange(state.current, socket);
            return true;
        });
        if (!swapped) throw PeerTLSFailure(PeerTLSError::closed);
    } catch (...) {
        bool takenByClose = state_->withLock([&](State& state) {
            if (state.pending != socket) return true;
            state.pending = nullptr;
            return false;
        });
        socket->close(websocket_close::goingAway);
        // Whatever the cut-short join reported, the attempt ended because the owner closed.
        if (takenByClose) throw PeerTLSFailure(PeerTLSError::closed);
        throw;
    }
    if (previous) previous->close(websocket_close::goingAway);
    // The socket's own stream closes it with 1001: a replaced stream is going away, not ending the session.
    co_return TraversalRelayReplacement{socket->stream(), epoch};
}

void RelayReattachment::close() {
    auto taken = state_->close(State{true, nullptr, nullptr});
    if (!taken) return;
    if (taken->current) taken->current->close(websocket_close::normal);
    if (taken->pending) taken->pending->close(websocket_close::goingAway);
}

}  // namespace vantely

#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayReplacement.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// The relay sockets of one allocation. A relayed session can outlive the
// WebSocket that carries it: when the session reports its relay lost, a
// fresh socket to the same relay shard joins the same allocation as
// re-attaching, and the session goes on over it at the relay's new carrier
// epoch. One reattach() is one attempt; the session decides how often.

namespace vantely {

class RelayReattachment {
public:
    /// The allocation's relay URL (RendezvousTransport::relayURLFor, whose
    /// PairingError::invalidProof passes on) and its first socket, not yet
    /// joined; "ws" only for a loopback service. Nothing stays open when it throws.
    RelayReattachment(RelayAllocation allocation, PairingSigner signer, const RendezvousTransport& transport,
                      RelayWebSocketOptions options = {});
    /// Closes.
    ~RelayReattachment();
    RelayReattachment(const RelayReattachment&) = delete;
    RelayReattachment& operator=(const RelayReattachment&) = delete;

    /// One re-attachment: a new socket joined as re-attaching becomes the
    /// current one, and the one it replaces closes with 1001.
    /// PeerTLSError::unavailable without carrier version 1 (no socket is
    /// opened); PeerTLSError::closed when closed or another attempt is under
    /// way; PairingError::invalidProof when the relay gave no carrier epoch;
    /// the join's own error. A failed attempt closes its socket (1001) and
    /// leaves the current one as it was.
    runtime::asio::awaitable<TraversalRelayReplacement> reattach();
    /// Closes the current socket with 1000 and a pending one with 1001. Any
    /// thread; each socket closes once.
    void close();

    /// The first socket: its owner joins it (not re-attaching) and runs the
    /// session over it.
    const std::shared_ptr<RelayWebSocket> initial;
    const RelayAllocation allocation;

private:
    struct State;

    RelayReattachment(URL url, RelayAllocation&& allocation, PairingSigner&& signer, RelayWebSocketOptions&& options);

    const PairingSigner signer_;
    const URL url_;
    const RelayWebSocketOptions options_;
    std::shared_ptr<runtime::LockedState<State>> state_;
};

/// One reattach() of `reattachment`, held alive until the attempt ends: what
/// a tunnel's reconnect hook returns, as the hook and its copy of the pointer
/// may go while the attempt runs.
runtime::asio::awaitable<TraversalRelayReplacement> reattachHolding(std::shared_ptr<RelayReattachment> reattachment);

}  // namespace vantely

#pragma once

#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

namespace vantely {

/// The public face of a traversal session: what a relay route wraps around
/// the relay stream it joined, to get back one reliable byte stream over the
/// best carrier the session finds, with the carrier in use reported to
/// `onPath`. The tunnel owns the session's lifetime: closing the tunnel, or
/// releasing its last reference, ends everything the session started.
class AdaptivePeerTunnel {
public:
    /// A new lifetime and the session on it; the session's construction
    /// error passes on unchanged, and `wire` then stays the caller's.
    static std::shared_ptr<AdaptivePeerTunnel> create(OpaqueRelayStream wire, UUID sessionID, RelayRole role,
                                                      PairingSigner signer, PairingDevice peer,
                                                      TraversalConfiguration configuration,
                                                      TraversalSession::PathObserver onPath,
                                                      TraversalSession::Environment environment =
                                                          TraversalSession::Environment::standard());
    /// Closes the tunnel.
    ~AdaptivePeerTunnel();
    AdaptivePeerTunnel(const AdaptivePeerTunnel&) = delete;
    AdaptivePeerTunnel& operator=(const AdaptivePeerTunnel&) = delete;

    /// Starts the session within its deadline (TraversalTimings) and returns
    /// its byte stream (see TraversalSession::start). A caller cancelled
    /// before or during the start, the deadline, or any failure closes the
    /// tunnel; the session's error (or the cancellation) passes on unchanged.
    runtime::asio::awaitable<OpaqueRelayStream> start();
    /// Closes the lifetime. Idempotent, any thread.
    void close();
    runtime::asio::awaitable<NetworkBenchmarkSnapshot> benchmarkSnapshot();
    /// The session's snapshot, read on its strand.
    runtime::asio::awaitable<TraversalSession::Snapshot> snapshot() const;
    /// Hands a stream-carrier connection the host accepted to the session
    /// (TraversalSession::attachTCPCarrier); its errors pass on.
    runtime::asio::awaitable<void> attachTCPCarrier(std::shared_ptr<PeerTLSConnection> connection,
                                                    TraversalTCPAttachment::Request request, Bytes challenge);

    /// What a higher layer does with the session while the tunnel lives: the
    /// controller's direct-route search and its TCP carrier dials, whose
    /// folder ranks above this one and works through the session's operations.
    using SessionWork = std::function<runtime::asio::awaitable<void>(std::shared_ptr<TraversalSession>)>;
    /// Runs `work` over the session as a task of the tunnel's lifetime, so
    /// closing the tunnel cancels it; the task holds the session, never the
    /// tunnel, so releasing the tunnel still closes it.
    void spawnOverSession(SessionWork work) const;

    const std::shared_ptr<TraversalLifetime> lifetime;

    AdaptivePeerTunnel(std::shared_ptr<TraversalLifetime> lifetime, std::shared_ptr<TraversalSession> session);

private:
    const std::shared_ptr<TraversalSession> session_;
};

}  // namespace vantely

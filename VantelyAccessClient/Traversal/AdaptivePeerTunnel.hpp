#pragma once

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
    /// How long a start may take before the tunnel closes.
    static constexpr auto startDeadline = std::chrono::seconds(10);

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

    /// Starts the session within 10 s and returns its byte stream (see
    /// TraversalSession::start). A caller cancelled before or during the
    /// start, the deadline, or any failure closes the tunnel; the session's
    /// error (or the cancellation) passes on unchanged.
    runtime::asio::awaitable<OpaqueRelayStream> start();
    /// Closes the lifetime. Idempotent, any thread.
    void close();
    runtime::asio::awaitable<NetworkBenchmarkSnapshot> benchmarkSnapshot();
    /// Hands a stream-carrier connection the host accepted to the session
    /// (TraversalSession::attachTCPCarrier); its errors pass on.
    runtime::asio::awaitable<void> attachTCPCarrier(std::shared_ptr<PeerTLSConnection> connection,
                                                    TraversalTCPAttachment::Request request, Bytes challenge);

    const std::shared_ptr<TraversalLifetime> lifetime;
    const std::shared_ptr<TraversalSession> session;

    AdaptivePeerTunnel(std::shared_ptr<TraversalLifetime> lifetime, std::shared_ptr<TraversalSession> session);
};

}  // namespace vantely

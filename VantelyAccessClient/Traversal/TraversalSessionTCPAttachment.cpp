#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// Both ends of a TCP carrier attachment as the session sees them. The
// connection came to the host's shared port, so it proves this session (its
// packet keys), this TLS channel, the host's fresh challenge and a newer
// epoch before the session takes it over; only a recoverable session
// attaches carriers. The controller's dial (in Session/) claims its epochs
// here, and a controller searches for direct roads once.

namespace vantely {

bool TraversalSession::claimDirectRouteSearch() {
    auto& s = state();
    if (role != RelayRole::controller || s.tcpDiscoveryStarted) return false;
    s.tcpDiscoveryStarted = true;
    return true;
}

bool TraversalSession::hasTCPCarrier() const { return state().tcp != nullptr; }

bool TraversalSession::canAttachTCPCarrier() const {
    const auto& s = state();
    return !lifetime->isClosed() && s.authentication && s.tcpEpoch <= TraversalTCPAttachment::epochLimit - 2;
}

TraversalSession::TCPEpochClaim TraversalSession::nextTCPEpoch() {
    auto& s = state();
    require(!lifetime->isClosed(), PairingError::invalidProof);
    if (!s.authentication) throw PeerTLSFailure(PeerTLSError::closed);
    return TCPEpochClaim{++s.tcpEpoch, *s.authentication};
}

bool TraversalSession::isCurrentTCPEpoch(std::uint64_t epoch) const {
    return !lifetime->isClosed() && state().tcpEpoch == epoch;
}

runtime::asio::awaitable<void> TraversalSession::attachTCPCarrier(std::shared_ptr<PeerTLSConnection> connection,
                                                                  TraversalTCPAttachment::Request request,
                                                                  Bytes challenge) {
    auto& s = state();
    auto keepAlive = shared_from_this();
    require(role == RelayRole::host && s.recoverable && !lifetime->isClosed() && s.authentication.has_value(),
            PairingError::invalidProof);
    require(s.byteStream != nullptr, PairingError::invalidProof);
    const TraversalTCPAttachment::HostSessionView view{sessionID, s.tcpEpoch, peer.publicKey, *s.authentication};
    Bytes answer = TraversalTCPAttachment::answerRequest(*connection, request, challenge, view);
    // The epoch is used from here on, even when the answer cannot be written.
    s.tcpEpoch = request.epoch;
    // The frame writer holds the stream by reference: it must outlive the write.
    const GatewayByteStream stream = connection->gatewayStream();
    auto answering = TraversalTCPAttachment::writeFrame(std::move(answer), stream);
    co_await std::move(answering);
    // A later attachment may have overtaken this one while the answer went out.
    if (lifetime->isClosed() || s.tcpEpoch != request.epoch) throw PeerTLSFailure(PeerTLSError::closed);
    installTCPCarrier(std::move(connection), request.epoch);
}

}  // namespace vantely

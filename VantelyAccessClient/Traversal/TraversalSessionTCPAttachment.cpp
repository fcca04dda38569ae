#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

// The host's end of a TCP carrier attachment. The connection came to the
// host's shared port, so it proves this session (its packet keys), this TLS
// channel, the host's fresh challenge and a newer epoch before the session
// takes it over. Only a recoverable session attaches carriers.

namespace vantely {

runtime::asio::awaitable<void> TraversalSession::attachTCPCarrier(std::shared_ptr<PeerTLSConnection> connection,
                                                                  TraversalTCPAttachment::Request request,
                                                                  Bytes challenge) {
    auto keepAlive = shared_from_this();
    require(role == RelayRole::host && recoverable && !lifetime->isClosed() && authentication.has_value(),
            PairingError::invalidProof);
    require(byteStream != nullptr, PairingError::invalidProof);
    const TraversalTCPAttachment::HostSessionView view{sessionID, tcpEpoch, peer.publicKey, *authentication};
    Bytes answer = TraversalTCPAttachment::answerRequest(*connection, request, challenge, view);
    // The epoch is used from here on, even when the answer cannot be written.
    tcpEpoch = request.epoch;
    // The frame writer holds the stream by reference: it must outlive the write.
    const GatewayByteStream stream = connection->gatewayStream();
    auto answering = TraversalTCPAttachment::writeFrame(std::move(answer), stream);
    co_await std::move(answering);
    // A later attachment may have overtaken this one while the answer went out.
    if (lifetime->isClosed() || tcpEpoch != request.epoch) throw PeerTLSFailure(PeerTLSError::closed);
    installTCPCarrier(std::move(connection), request.epoch);
}

}  // namespace vantely

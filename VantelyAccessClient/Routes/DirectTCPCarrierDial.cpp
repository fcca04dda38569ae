#include "VantelyAccessClient/Routes/DirectTCPCarrierDial.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;
namespace attachment = TraversalTCPAttachment;

const std::string streamCarrierProtocol(PeerTLSListener::streamCarrierProtocol);

/// What one attempt took from the session when it claimed its epoch.
struct ClaimedEpoch {
    TraversalSession::TCPEpochClaim claim;
    attachment::Request request;
};

/// TLS parameters presenting this device's identity and accepting only the
/// session peer's key. PairingError::invalidProof when the TLS identity does
/// not carry the key of the device the signer signs for.
asio::awaitable<std::shared_ptr<net::TLSParameters>> carrierParameters(
    const TraversalSession& session, const PairedLANPeerRequest::IdentityProvider& identity) {
    auto asking = identity();
    PeerTLSIdentity tlsIdentity = co_await std::move(asking);
    auto reading = session.signer.identity();
    PairingDevice device = co_await std::move(reading);
    require(tlsIdentity.publicKey() == device.publicKey, PairingError::invalidProof);
    auto acceptsPeer = [key = session.peer.publicKey](const Bytes& offered) { return offered == key; };
    auto parameters = PeerTLSOptions::parameters(tlsIdentity, streamCarrierProtocol, std::move(acceptsPeer));
    parameters->ownThreadProtocol = std::string(streamCarrierProtocol);
    co_return parameters;
}

/// On the strand, after the challenge: checks it and takes the next epoch,
/// which a failed attempt uses up as well.
ClaimedEpoch claimEpoch(TraversalSession& session, PeerTLSConnection& connection, const Bytes& challenge,
                        const DirectPathLease& lease) {
    require(challenge.size() == attachment::challengeLength && lease.isCurrent(), PairingError::invalidProof);
    auto claim = session.nextTCPEpoch();
    auto request = attachment::makeRequest(connection, claim.authentication, session.sessionID, claim.epoch, challenge);
    return ClaimedEpoch{std::move(claim), std::move(request)};
}

/// On the strand, after the last suspension: installs the connection unless
/// the session closed, the path moved or a later attempt took a newer epoch.
void installAttached(TraversalSession& session, std::shared_ptr<PeerTLSConnection> connection,
                     const DirectPathLease& lease, std::uint64_t epoch, const runtime::Task<void>& timer) {
    if (!lease.isCurrent() || !session.isCurrentTCPEpoch(epoch)) throw PeerTLSFailure(PeerTLSError::closed);
    // From here the path's lease lives as long as the connection.
    if (!connection->addCloseObserver(lease.close)) throw PeerTLSFailure(PeerTLSError::closed);
    session.installTCPCarrier(std::move(connection), epoch);
    timer.cancel();
}

/// The attempt over a lease already held; leaves the lease and the
/// connection to the caller's clean-up on failure.
asio::awaitable<void> attach(std::shared_ptr<TraversalSession> session, DirectRouteCandidate candidate,
                             PairedLANPeerRequest::IdentityProvider identity, const DirectPathLease& lease,
                             std::shared_ptr<PeerTLSConnection>& connection, runtime::Task<void>& timer) {
    auto dialling = lease.dial(std::move(candidate));
    DirectDial dial = co_await std::move(dialling);
    auto preparing = carrierParameters(*session, identity);
    auto parameters = co_await std::move(preparing);
    connection = PeerTLSConnection::dial(dial.endpoint, std::move(parameters), streamCarrierProtocol,
                                         HostAccessClock::live(), dial.acceptsPath);
    timer =
        runtime::spawn(session->executor(), runtime::expireAfter(session->clock(), TraversalTimings::tcpAttachmentLimit,
                                                                 [connection] { connection->close(); }));
    auto starting = connection->start();
    co_await std::move(starting);

    auto stream = connection->gatewayStream();
    auto readingChallenge = attachment::readFrame(stream);
    Bytes challenge = co_await std::move(readingChallenge);
    auto claiming = session->isolated([&](TraversalSession& self) {
        return claimEpoch(self, *connection, challenge, lease);
    });
    ClaimedEpoch claimed = co_await std::move(claiming);
    auto requesting = attachment::writeFrame(attachment::encodeRequest(claimed.request), stream);
    co_await std::move(requesting);
    auto readingAnswer = attachment::readFrame(stream);
    Bytes answer = co_await std::move(readingAnswer);
    attachment::checkAnswer(*connection, answer, claimed.claim.authentication, session->sessionID, claimed.claim.epoch,
                            challenge);

    co_await runtime::throwIfCancelled();
    auto installing = session->isolated(
        [&](TraversalSession& self) { installAttached(self, connection, lease, claimed.claim.epoch, timer); });
    co_await std::move(installing);
}

}  // namespace

asio::awaitable<void> connectTCPCarrier(std::shared_ptr<TraversalSession> session, std::string host,
                                        std::uint16_t port, PairedLANPeerRequest::IdentityProvider identity,
                                        DirectNetworkPolicy network) {
    auto checking = session->isolated([](TraversalSession& self) { return self.canAttachTCPCarrier(); });
    if (!co_await std::move(checking)) throw PeerTLSFailure(PeerTLSError::closed);
    auto acquiring = network.acquire([] {});
    DirectPathLease lease = co_await std::move(acquiring);

    std::shared_ptr<PeerTLSConnection> connection;
    runtime::Task<void> timer;
    std::exception_ptr failure;
    try {
        auto attaching = attach(session, DirectRouteCandidate{std::move(host), port}, std::move(identity), lease,
                                connection, timer);
        co_await std::move(attaching);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (connection) connection->close();
    timer.cancel();
    lease.close();
    std::rethrow_exception(failure);
}

}  // namespace vantely

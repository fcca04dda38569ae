/*
 * Dials a paired host and hands out the stream only after the host has been matched to the stored
 * group and this device has proved itself. Both public methods run dial and differ only in the
 * high-performance flag and in what they return. dial builds the request from storage, lets the
 * networking prepare a connection for it, then runs proveToHost against the deadline. The request
 * carries the expected host from the first step to the last, where the identity actually reached
 * is compared with it.
 */
#include "VantelyAccessClient/LocalNetwork/PairedLANConnectionClient.hpp"

#include <algorithm>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using Connection = PairedLANConnectionClient::HighPerformanceConnection;

void throwIfCancelled(const runtime::CancellationToken& token) {
    if (token.isCancelled()) runtime::throwTaskCancellation();
}

bool isPast(const HostAccessClock& clock, runtime::ContinuousInstant deadline) {
    // An instant equal to the deadline already counts as past.
    return !(clock.read().instant < deadline);
}

/// The stored group's checks, before anything is dialled.
awaitable<PairedLANPeerRequest> requestFor(PairedLANConnectionClient client, UUID groupID, UUID hostID,
                                           bool localHighPerformance) {
    auto loading = client.storage.loadJoined();
    std::vector<GroupBundle> joined = co_await std::move(loading);
    // This lookup only selects a bundle by the ID written in it. Membership is read from the
    // result of verify() alone.
    auto bundle = std::find_if(joined.begin(), joined.end(),
                               [&](const GroupBundle& stored) { return stored.genesis.payload.groupID == groupID; });
    require(bundle != joined.end(), PairingError::unauthorized);
    VerifiedDeviceGroup group = bundle->verify();
    auto asking = client.signer.identity();
    PairingDevice controller = co_await std::move(asking);
    // Repeats the ID check on the verified group, since the lookup above used the bundle's
    // unverified payload.
    require(group.id == groupID, PairingError::unauthorized);
    auto host = group.hostDevice(hostID);
    require(host.has_value(), PairingError::unauthorized);
    // It is not enough that the host belongs to the group: this device must also be authorized for
    // that particular host.
    require(group.authorizes(controller, hostID), PairingError::unauthorized);
    co_return PairedLANPeerRequest::make(groupID, hostID, std::move(*host), std::move(controller), client.signer,
                                         localHighPerformance);
}

awaitable<void> proveToHost(PairedLANConnectionClient client, PairedLANPeerRequest request,
                            PreparedPairedLANConnection prepared) {
    auto starting = prepared.start();
    GatewayPeerIdentity identity = co_await std::move(starting);
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // A cancellation that came in while the connection was starting stops here, before the proof
    // begins.
    throwIfCancelled(token);
    // Everything the connection reports must agree with the request. A host with the right group
    // and host ID but another public key is refused before this device proves anything to it.
    require(identity.groupID == request.groupID && identity.hostID == request.hostID &&
                identity.deviceID == request.host.id && identity.publicKey == request.host.publicKey &&
                identity.channelBinding.size() == HostTLSChannelBinding::length,
            PairingError::unauthorized);

    // The closure holds its own copy of the clock, so it does not depend on the client parameter.
    DeviceAccessProofClient proof{client.signer, client.storage,
                                  [clock = client.clock] { return clock.read().wholeSeconds(); }};
    auto authenticating = proof.authenticate(prepared.stream, std::move(identity));
    co_await std::move(authenticating);

    if (request.localHighPerformance) {
        // Tested before the read, so a missing address fails at once instead of waiting for the
        // acknowledgement.
        require(prepared.localHost().has_value(), PairingError::unavailable);
        auto receiving = prepared.stream.receiveExactly(HostGateway::highPerformanceMarker.size());
        Bytes acknowledgement = co_await std::move(receiving);
        require(acknowledgement == bytesOf(HostGateway::highPerformanceMarker), PairingError::unavailable);
    }
}

awaitable<Connection> dial(PairedLANConnectionClient client, UUID groupID, UUID hostID, bool localHighPerformance) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    throwIfCancelled(token);
    require(client.networking.isQualified, PairingError::unavailable);
    // Fixed before storage and signer are asked, so their time counts. If they take 12 s, 18 s
    // remain for the connection and the proof.
    runtime::ContinuousInstant deadline = client.clock.read().instant + PairedLANConnectionClient::dialLimit;
    auto preparing = requestFor(client, groupID, hostID, localHighPerformance);
    PairedLANPeerRequest request = co_await std::move(preparing);
    throwIfCancelled(token);
    // requestFor does not run under the deadline race, so a late result is caught here, before a
    // connection is prepared.
    if (isPast(client.clock, deadline)) throw GatewayFailure(GatewayError::handshakeTimedOut);

    PreparedPairedLANConnection prepared = client.networking.prepare(request);
    // Every failure from here has closed the stream once: the cancellation
    // handler or the deadline race's time-out action.
    auto installing = StreamCancellationGuard::install(prepared.stream.close);
    // The guard must stay in scope until the proof is over, as it ties cancellation to closing the
    // stream.
    auto guard = co_await std::move(installing);
    auto proving =
        raceHandshakeDeadline(client.clock, deadline, prepared.stream.close, proveToHost(client, request, prepared));
    co_await std::move(proving);
    // Catches a cancellation that arrives just as the proof succeeds; otherwise the caller could
    // receive a stream that is already closed.
    guard.throwIfCancelled();
    // Only a plain dial can reach this without an address, because proveToHost requires one in
    // high-performance mode.
    co_return Connection{prepared.localHost().value_or(""), prepared.stream};
}

// Takes the dial by value, so this coroutine owns it until it has finished.
awaitable<GatewayByteStream> streamOnly(awaitable<Connection> dialling) {
    Connection connection = co_await std::move(dialling);
    co_return connection.stream;
}

}  // namespace

awaitable<GatewayByteStream> PairedLANConnectionClient::connect(UUID groupID, UUID hostID) const {
    // dial receives the client by value, so the returned awaitable does not refer back to this
    // object.
    return streamOnly(dial(*this, groupID, hostID, false));
}

awaitable<Connection> PairedLANConnectionClient::connectHighPerformance(UUID groupID, UUID hostID) const {
    return dial(*this, groupID, hostID, true);
}

}  // namespace vantely

/*
 * Answers a host's offer with a signed proof, either over a framed stream or for an offer the
 * caller already holds. The stream path receives the offer, compares it with the authenticated
 * host, then runs the same proving steps and sends the result. The direct path goes straight to
 * proving, so it makes no comparison with a host identity.
 */
#include "VantelyAccessClient/Gateway/DeviceAccessProofClient.hpp"

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/GatewayFrames.hpp"
#include "VantelyAccessProtocol/HostAccessChecks.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"

namespace vantely {

namespace {

// The operations take the client and their arguments by value, so a call on a temporary stays valid.

runtime::asio::awaitable<SignedPairing<HostAccessProof>> prove(DeviceAccessProofClient client, HostAccessOffer offer,
                                                               Bytes channelBinding) {
    auto loading = client.storage.loadJoined();
    std::vector<GroupBundle> joined = co_await std::move(loading);
    auto askingIdentity = client.signer.identity();
    PairingDevice controller = co_await std::move(askingIdentity);
    HostAccessProof proof =
        checkHostAccessOffer(offer, ControllerOfferContext{controller, std::move(channelBinding), client.now()}, joined);

    // Saved before signing, so a failed save yields no proof. If signing then fails, or the task
    // is cancelled, the newly stored policy remains.
    auto saving = client.storage.saveJoined(offer.policy);
    co_await std::move(saving);
    co_await runtime::throwIfCancelled();
    auto signing = client.signer.sign(std::move(proof));
    co_return co_await std::move(signing);
}

runtime::asio::awaitable<void> authenticateOn(DeviceAccessProofClient client, GatewayByteStream stream,
                                              GatewayPeerIdentity host) {
    auto guard = co_await StreamCancellationGuard::install(stream.close);
    try {
        auto receiving = receiveFramedJSON<HostAccessOffer>(stream);
        HostAccessOffer offer = co_await guard.await(std::move(receiving));
        checkOfferedHost(offer, AuthenticatedOfferHost{host.groupID, host.hostID, host.deviceID, host.publicKey});
        // The binding comes from the peer identity the caller supplied, not from the offer, so the
        // proof is tied to this channel.
        auto proving = prove(std::move(client), std::move(offer), std::move(host.channelBinding));
        SignedPairing<HostAccessProof> proof = co_await guard.await(std::move(proving));
        auto sending = sendFramedJSON(std::move(proof), stream);
        co_await guard.await(std::move(sending));
    } catch (...) {
        // Reached by failed checks, storage and signing as well as stream errors, so the host is
        // not left waiting for a proof.
        stream.close();
        throw;
    }
}

}  // namespace

runtime::asio::awaitable<void> DeviceAccessProofClient::authenticate(GatewayByteStream stream,
                                                                     GatewayPeerIdentity host) const {
    return authenticateOn(*this, std::move(stream), std::move(host));
}

runtime::asio::awaitable<SignedPairing<HostAccessProof>> DeviceAccessProofClient::proof(HostAccessOffer offer,
                                                                                        Bytes channelBinding) const {
    return prove(*this, std::move(offer), std::move(channelBinding));
}

}  // namespace vantely

/*
 * Builds and signs the connect request for a relay session, then checks the service's reply
 * against that same signed request, so the caller has to keep it until the reply arrives.
 */
#include "VantelyAccessClient/Relay/RelayAllocationRequest.hpp"

#include <utility>
#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

runtime::asio::awaitable<SignedPairing<RendezvousRequest>> signRelayConnect(AccessRoute route, UUID sessionID,
                                                                            PairingSigner signer,
                                                                            std::int64_t issuedAt) {
    PairingDevice identity = co_await signer.identity();
    RendezvousRequest connect{std::move(route), std::move(identity), RendezvousRequest::Connect{sessionID}, issuedAt,
                              UUID::random(), std::nullopt, std::nullopt};
    SignedPairing<RendezvousRequest> signedConnect = co_await signer.sign(std::move(connect));
    co_return signedConnect;
}

RelayAllocation acceptedRelayAllocation(const RendezvousResponse::Result& result,
                                        const SignedPairing<RendezvousRequest>& connect, const PairingDevice& host,
                                        std::int64_t now) {
    // get_if gives null when the variant holds another alternative, so a reply that is no
    // allocation, or a request that is no connect, is refused before either pointer is used.
    const auto* granted = std::get_if<RendezvousResponse::Allocation>(&result);
    const auto* asked = std::get_if<RendezvousRequest::Connect>(&connect.payload.operation);
    require(granted != nullptr && asked != nullptr, PairingError::invalidProof);
    // Route and session come from the signed payload, which ties the grant to what was asked.
    checkRelayAllocation(granted->value, {connect.payload.route, asked->sessionID, connect.payload, host}, now);
    return granted->value;
}

}  // namespace vantely

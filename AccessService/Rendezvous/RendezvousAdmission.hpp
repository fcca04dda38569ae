#pragma once

#include <cstdint>

#include "AccessService/Records/ServiceDirectory.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"

// The checks every signed rendezvous request passes before the service acts on
// it, over HTTP and on control sockets alike: the signing device's signature,
// the freshness of `issuedAt`, the authority of the device over the route's
// host, and a nonce never seen before. Each refusal is a `PairingFailure`.

namespace vantely::service {

namespace asio = runtime::asio;

/// Who the signing device is to the route's host.
enum class RendezvousParty { host, controller };

/// Accepted `issuedAt` window around the service's wall clock.
inline constexpr std::int64_t requestMaximumAgeSeconds = 90;
inline constexpr std::int64_t requestMaximumLeadSeconds = 30;

/// `invalidSignature` unless the envelope is signed by the request's own
/// device with that device's key (unparsable keys and signatures included).
void checkDeviceSignature(const SignedPairing<RendezvousRequest>& request);

/// `expired` unless `issuedAt` lies within -90 ... +30 seconds of `now`.
void checkIssuedAt(std::int64_t issuedAt, std::int64_t now);

/// Whether `party` may send the operation; `cancel` comes from either side.
bool operationIsSentBy(const RendezvousRequest::Operation& operation, RendezvousParty party);

/// Whether the request's device may act as `party` on its route at `now`:
/// a paired route by its stored group (the host device for the host, a member
/// the group authorises for controllers); a temporary route by its published,
/// unexpired share (its host device for the host, any other device for the
/// guest). `unauthorized` otherwise, `expired` for an expired share.
asio::awaitable<void> authorizeParty(const ServiceDirectory& directory, const RendezvousRequest& request,
                                     RendezvousParty party, std::int64_t now);

/// The party the request's device is on its route (the host when the stored
/// records say so), once authorised as that party.
asio::awaitable<RendezvousParty> identifyParty(const ServiceDirectory& directory, const RendezvousRequest& request,
                                               std::int64_t now);

/// Records the nonce for as long as the request could be accepted;
/// `invalidProof` for a nonce already recorded.
asio::awaitable<void> recordRequestNonce(const ServiceDirectory& directory, const RendezvousRequest& request);

/// Signature, freshness and authority for `party`, then the nonce.
asio::awaitable<void> admitRequest(const ServiceDirectory& directory, const SignedPairing<RendezvousRequest>& request,
                                   RendezvousParty party, std::int64_t now);

}  // namespace vantely::service

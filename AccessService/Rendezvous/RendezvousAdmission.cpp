/*
 * Decides whether a signed rendezvous request may be acted on, and as which party. Apart from
 * operationIsSentBy(), the checks throw a PairingFailure instead of returning a verdict.
 * authorizeParty() matches operation and party first, then picks the paired or temporary lookup by
 * the route's variant. identifyParty() builds on it by trying the host role and then the
 * controller role. admitRequest() spends the nonce last, once signature, age and authority have
 * held, so a request refused for one of those leaves no nonce behind.
 */
#include "AccessService/Rendezvous/RendezvousAdmission.hpp"

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely::service {
namespace {

// The id alone is not enough: the key must equal the stored one too, since a request's signature
// is checked against the key the request itself carries.
bool admissionIsDevice(const PairingDevice& device, const PairingDevice& expected) {
    return device.id == expected.id && device.publicKey == expected.publicKey;
}

asio::awaitable<void> admissionAuthorizePaired(const ServiceDirectory& directory, const AccessRoute::Paired& route,
                                               const PairingDevice& device, RendezvousParty party) {
    auto group = co_await directory.group(route.groupID);
    require(group.has_value(), PairingError::unauthorized);
    if (party == RendezvousParty::host) {
        auto host = group->hostDevice(route.hostID);
        require(host && admissionIsDevice(device, *host), PairingError::unauthorized);
    } else {
        require(group->authorizes(device, route.hostID), PairingError::unauthorized);
    }
}

asio::awaitable<void> admissionAuthorizeTemporary(const ServiceDirectory& directory,
                                                  const AccessRoute::Temporary& route, const PairingDevice& device,
                                                  RendezvousParty party, std::int64_t now) {
    auto share = co_await directory.share(route.invitationID);
    require(share && share->host.id == route.hostID, PairingError::unauthorized);
    // The share ends at expiresAt itself: with 1000, a request at 999 passes and one at 1000 is
    // expired.
    require(now < share->expiresAt, PairingError::expired);
    if (party == RendezvousParty::host) {
        require(admissionIsDevice(device, share->host), PairingError::unauthorized);
    } else {
        // The guest is known only by the key it signs with: any device but
        // the host that holds a well-formed record.
        require(device.id != share->host.id, PairingError::unauthorized);
        device.validate();
    }
}

}  // namespace

void checkDeviceSignature(const SignedPairing<RendezvousRequest>& request) {
    const PairingDevice& device = request.payload.device;
    require(request.isSignedBy(device.publicKey, device.id), PairingError::invalidSignature);
}

void checkIssuedAt(std::int64_t issuedAt, std::int64_t now) {
    std::int64_t age = 0;
    // issuedAt comes from the sender and may be extreme, so an overflowing difference counts as
    // expired. With now at 1000, 910 to 1030 pass: ages 90 down to -30, both ends included.
    bool representable = !__builtin_sub_overflow(now, issuedAt, &age);
    require(representable && age <= requestMaximumAgeSeconds && age >= -requestMaximumLeadSeconds,
            PairingError::expired);
}

bool operationIsSentBy(const RendezvousRequest::Operation& operation, RendezvousParty party) {
    if (std::holds_alternative<RendezvousRequest::Cancel>(operation)) return true;
    bool hostOperation = std::holds_alternative<RendezvousRequest::Open>(operation) ||
                         std::holds_alternative<RendezvousRequest::Heartbeat>(operation) ||
                         std::holds_alternative<RendezvousRequest::ObserveSource>(operation) ||
                         std::holds_alternative<RendezvousRequest::Withdraw>(operation);
    // Whatever is not listed above counts as the controller's. A Withdraw from a controller
    // compares true with false and is refused, as is a Connect from a host.
    return hostOperation == (party == RendezvousParty::host);
}

asio::awaitable<void> authorizeParty(const ServiceDirectory& directory, const RendezvousRequest& request,
                                     RendezvousParty party, std::int64_t now) {
    require(operationIsSentBy(request.operation, party), PairingError::unauthorized);
    if (const auto* paired = std::get_if<AccessRoute::Paired>(&request.route.value)) {
        co_await admissionAuthorizePaired(directory, *paired, request.device, party);
    } else {
        const auto& temporary = std::get<AccessRoute::Temporary>(request.route.value);
        co_await admissionAuthorizeTemporary(directory, temporary, request.device, party, now);
    }
}

asio::awaitable<RendezvousParty> identifyParty(const ServiceDirectory& directory, const RendezvousRequest& request,
                                               std::int64_t now) {
    // A route's host identity need not be its device's id: ask the stored
    // records whether the device is the host before taking it for a controller.
    bool isHost = true;
    try {
        co_await authorizeParty(directory, request, RendezvousParty::host, now);
    } catch (const PairingFailure&) {
        // Only a flag is set, because co_await is not allowed inside a catch handler. Exceptions
        // other than PairingFailure pass through, so a lookup that breaks down is not mistaken for
        // a device that is no host.
        isHost = false;
    }
    if (isHost) co_return RendezvousParty::host;
    co_await authorizeParty(directory, request, RendezvousParty::controller, now);
    co_return RendezvousParty::controller;
}

asio::awaitable<void> recordRequestNonce(const ServiceDirectory& directory, const RendezvousRequest& request) {
    std::int64_t keptUntil = 0;
    // A request issued at 1000 is accepted up to 1090, so its nonce is kept until 1091, past the
    // last second at which a repeat could pass the age check.
    if (__builtin_add_overflow(request.issuedAt, requestMaximumAgeSeconds + 1, &keptUntil)) fail(PairingError::expired);
    bool fresh = co_await directory.recordNonce(request.nonce, keptUntil);
    require(fresh, PairingError::invalidProof);
}

asio::awaitable<void> admitRequest(const ServiceDirectory& directory, const SignedPairing<RendezvousRequest>& request,
                                   RendezvousParty party, std::int64_t now) {
    checkDeviceSignature(request);
    checkIssuedAt(request.payload.issuedAt, now);
    co_await authorizeParty(directory, request.payload, party, now);
    co_await recordRequestNonce(directory, request.payload);
}

}  // namespace vantely::service

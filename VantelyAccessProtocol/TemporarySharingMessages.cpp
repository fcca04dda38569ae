/*
 * Builds temporary invitations and checks their fields. The factory checks nothing: it sets
 * version, realm and policy to what validate demands but takes host and times as given, so its
 * result still needs validate.
 */
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {

TemporaryInvitation TemporaryInvitation::make(const UUID& id, PairingDevice host, std::int64_t createdAt,
                                              std::int64_t expiresAt) {
    return TemporaryInvitation{1,         id,       std::move(host), HostAccessRealm::user, std::string(guestPolicy),
                               createdAt, expiresAt};
}

// A creation time of 1000 allows expiries from 1001 through 1600.
void TemporaryInvitation::validate() const {
    host.validate();
    require(version == 1 && host.kind == PairingDevice::Kind::mac && realm == HostAccessRealm::user &&
                nativePolicy == guestPolicy,
            PairingError::invalidProof);
    // createdAt >= 0 keeps the difference from overflowing.
    require(createdAt >= 0 && createdAt < expiresAt && expiresAt - createdAt <= maximumLifetimeSeconds,
            PairingError::invalidProof);
}

}  // namespace vantely

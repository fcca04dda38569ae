/*
 * Derives 32-byte values from a TLS channel's keying-material exporter, with the parties' ids fed
 * in as canonical JSON. The host binding is the SHA-256 of the export, while the temporary one is
 * the export itself. Both ends must pass the same ids in the same roles, or their values differ.
 */
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"

namespace vantely {

Bytes HostTLSChannelBinding::context(const UUID& groupID, const UUID& hostID, const UUID& deviceID,
                                     HostAccessRealm realm) {
    require(realm == HostAccessRealm::user, PairingError::unauthorized);
    return PairingCrypto::canonicalJSON(Context{1, groupID, hostID, deviceID, realm});
}

Bytes HostTLSChannelBinding::binding(ByteView keyingMaterial) {
    // SHA-256 yields 32 bytes for input of any length, so a short export would go unnoticed once
    // hashed.
    require(keyingMaterial.size() == length, PairingError::invalidProof);
    return crypto::sha256(keyingMaterial);
}

Bytes HostTLSChannelBinding::derive(const KeyingMaterialExporter& exporter, const UUID& groupID, const UUID& hostID,
                                    const UUID& deviceID, HostAccessRealm realm) {
    // Building the context first refuses a wrong realm before the exporter is called.
    Bytes contextBytes = context(groupID, hostID, deviceID, realm);
    return binding(exporter(exporterLabel, contextBytes, length));
}

Bytes TemporaryTLSChannelBinding::context(const UUID& invitationID, const UUID& hostID, const UUID& guestID) {
    return PairingCrypto::canonicalJSON(Context{std::string(contextPurpose), invitationID, hostID, guestID});
}

Bytes TemporaryTLSChannelBinding::derive(const KeyingMaterialExporter& exporter, const UUID& invitationID,
                                         const UUID& hostID, const UUID& guestID) {
    Bytes material = exporter(exporterLabel, context(invitationID, hostID, guestID), length);
    require(material.size() == length, PairingError::invalidProof);
    return material;
}

}  // namespace vantely

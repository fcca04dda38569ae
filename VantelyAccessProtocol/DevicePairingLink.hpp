#pragma once

#include <iosfwd>
#include <optional>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessProtocol/PairingRecords.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"

namespace vantely {

struct LinkURLContent;

/// Everything a new device needs to join a group: the group, its administrator,
/// a digest of the genesis, an expiry, a 32-byte secret and the service origin.
/// The secret never leaves the link: it is used only through `deriveKey`, and
/// the link prints as "DevicePairingLink(<redacted>)".
class DevicePairingLink {
public:
    static DevicePairingLink create(const GroupGenesis& genesis, const URL& serviceURL,
                                    const std::optional<PairingDevice>& administrator, const UUID& invitationID,
                                    std::int64_t expiresAt);
    /// A valid link with at most 600 seconds left, from either URL form and
    /// either record form; `expired`, or `invalidLink` however else the link
    /// is malformed.
    static DevicePairingLink parse(const URL& url, std::int64_t now, bool allowLocalHTTP);

    /// The field checks `create` and `parse` run: `invalidLink`, or the key
    /// parser's own error for a `k` that is no point on the curve.
    void validate(bool allowLocalHTTP) const;

    URL joinURL() const;
    Bytes encodeCompact() const;
    static DevicePairingLink decodeCompact(ByteView payload, const UUID& invitationID);

    const UUID& invitationID() const { return wire_.i; }
    const UUID& groupID() const { return wire_.g; }
    const UUID& administratorID() const { return wire_.a; }
    const std::string& name() const { return wire_.n; }
    std::int64_t expiresAt() const { return wire_.e; }
    const Bytes& genesisDigest() const { return wire_.h; }
    URL serviceURL() const;
    /// The administrator's key in its 65-byte uncompressed form.
    Bytes administratorPublicKey() const;

    /// The invitation the owner signs and publishes for this link.
    DeviceInvitation invitation(std::int64_t createdAt) const;
    /// What the claimant presents to the service with its claim.
    Bytes redemptionToken() const;
    static Bytes redemptionVerifier(ByteView token);
    /// The service's check of a presented token.
    static bool isValidRedemption(ByteView token, ByteView verifier);
    /// HKDF-SHA-256 of the secret under the join-link salt.
    Bytes deriveKey(std::string_view info) const;

    /// The unsigned claim answering `invitation`, with its proof set.
    DeviceClaim claim(const PairingDevice& device, const DeviceInvitation& invitation, const UUID& id) const;
    Bytes claimProof(const DeviceClaim& claim) const;
    /// The administrator's check of an arriving claim.
    void verifyClaim(const SignedPairing<DeviceClaim>& claim, const DeviceInvitation& invitation) const;
    /// The claimant's check of the genesis the service returns.
    void verifyGenesis(const SignedPairing<GroupGenesis>& genesis) const;

    struct Wire {
        std::int64_t v = 1;
        UUID g, i, a;
        Bytes k, h;
        std::string n;
        std::int64_t e = 0;
        Bytes s;
        std::string u;
        static constexpr auto codingFields() {
            using coding::field;
            return std::tuple{field("v", &Wire::v), field("g", &Wire::g), field("i", &Wire::i), field("a", &Wire::a),
                              field("k", &Wire::k), field("h", &Wire::h), field("n", &Wire::n), field("e", &Wire::e),
                              field("s", &Wire::s), field("u", &Wire::u)};
        }
    };

private:
    explicit DevicePairingLink(Wire wire) : wire_(std::move(wire)) {}
    static DevicePairingLink readPayload(const LinkURLContent& content);

    Wire wire_;
};

std::ostream& operator<<(std::ostream& out, const DevicePairingLink&);

}  // namespace vantely

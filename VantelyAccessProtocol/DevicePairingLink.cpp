/*
 * Builds, reads and checks join links, and derives from a link's secret the values used while
 * joining. create fills and validates a record, joinURL writes it in compact form, and parse reads
 * that form or JSON, validates it and then checks its expiry. The secret yields one value for
 * redemption at the service and another for the claim proof. A claimant answers an invitation
 * through claim, verifyClaim recomputes the proof from the same link, and verifyGenesis ties a
 * returned genesis to the digest the link carries.
 */
#include "VantelyAccessProtocol/DevicePairingLink.hpp"

#include <array>
#include <ostream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/ByteReader.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "VantelyAccessProtocol/LinkURL.hpp"

namespace vantely {
namespace {

// First byte of a compact record. JSON text cannot start with this byte, so readPayload can tell
// the two forms apart by it.
constexpr std::uint8_t compactTag = 0x02;
constexpr std::string_view linkKind = "join";
// Sets the proof's input apart from other uses of HMAC. Maker and checker both start with it, so
// changing a byte breaks proofs made with the old text.
constexpr std::string_view claimProofPrefix = "vantely-link/v1/host-proof\n";

bool isAcceptableOrigin(std::string_view origin, bool allowLocalHTTP) {
    auto url = URL::parse(origin);
    // The origin must be bare: credentials, a query, a fragment or any path other than "/" is
    // refused.
    if (!url || url->user() || url->password() || url->query() || url->fragment()) return false;
    if (!url->path().empty() && url->path() != "/") return false;
    const auto& port = url->portText();
    if (url->scheme() == "https" && url->host() == settings::processServiceSettings().serviceHost)
        return !port || url->port() == 443;
    constexpr std::array localHosts{"127.0.0.1", "localhost", "::1"};
    bool local = std::find(localHosts.begin(), localHosts.end(), url->host()) != localHosts.end();
    // Plain HTTP needs both the caller's permission and a local host. Any port will do, but one
    // that is written must yield a number.
    return allowLocalHTTP && url->scheme() == "http" && local && (!port || url->port().has_value());
}

}  // namespace

DevicePairingLink DevicePairingLink::create(const GroupGenesis& genesis, const URL& serviceURL,
                                            const std::optional<PairingDevice>& administrator,
                                            const UUID& invitationID, std::int64_t expiresAt) {
    // Another administrator may issue the link; without one, the administrator of the genesis
    // does.
    const PairingDevice& admin = administrator ? *administrator : genesis.administrator;
    Wire wire;
    wire.k = crypto::P256PublicKey::fromUncompressed(admin.publicKey).compressed();
    wire.h = PairingCrypto::digest(genesis);
    wire.g = genesis.groupID;
    wire.i = invitationID;
    wire.a = admin.id;
    wire.n = admin.name;
    wire.e = expiresAt;
    wire.s = PairingCrypto::randomBytes(32);
    wire.u = serviceURL.absoluteString();
    DevicePairingLink link(std::move(wire));
    // An http service URL switches on the local exception by itself, but isAcceptableOrigin still
    // limits it to local hosts.
    link.validate(serviceURL.scheme() == "http");
    return link;
}

DevicePairingLink DevicePairingLink::parse(const URL& url, std::int64_t now, bool allowLocalHTTP) {
    auto content = readLinkURL(url, now, linkKind);
    // Validation runs inside the callback too, so its errors pass through readLinkRecord just as
    // decoding errors do.
    DevicePairingLink link = readLinkRecord([&] {
        DevicePairingLink read = readPayload(content);
        // An administrator key that is no point on the curve is found here.
        read.validate(allowLocalHTTP);
        return read;
    });
    const Wire& wire = link.wire_;
    // With now at 1000, expiries from 1001 to 1600 pass; 1000 has run out and 1601 is too far
    // ahead. Both are reported as expired, as is a path that linkPathNames does not accept.
    bool current = now < wire.e && wire.e <= now + 600;
    require(linkPathNames(url, linkKind, wire.i) && current, PairingError::expired);
    return link;
}

DevicePairingLink DevicePairingLink::readPayload(const LinkURLContent& content) {
    if (!content.payload.empty() && content.payload[0] == compactTag) {
        // The compact record leaves out the invitation identifier, so the last path component must
        // supply it.
        auto invitationID = UUID::parse(content.lastPathComponent);
        require(invitationID.has_value(), PairingError::invalidLink);
        return decodeCompact(content.payload, *invitationID);
    }
    return DevicePairingLink(coding::decodeJSON<Wire>(textOf(content.payload), link_constants::maximumLinkPayloadBytes));
}

void DevicePairingLink::validate(bool allowLocalHTTP) const {
    require(wire_.v == 1, PairingError::invalidLink);
    require(wire_.s.size() == 32 && wire_.h.size() == 32 && wire_.k.size() == 33, PairingError::invalidLink);
    require(isAcceptableDeviceName(wire_.n), PairingError::invalidLink);
    require(isAcceptableOrigin(wire_.u, allowLocalHTTP), PairingError::invalidLink);
    // Called only for the exception it throws; the parsed key is dropped. The size checks come
    // first, so it sees exactly 33 bytes.
    crypto::P256PublicKey::fromCompressed(wire_.k);
}

URL DevicePairingLink::joinURL() const { return *URL::parse(linkURLText(linkKind, wire_.i, encodeCompact())); }

// The order must match decodeCompact. The name carries a length because the origin after it also
// varies in size; the origin simply takes the rest. The version is not written, so a decoded
// record keeps the default 1.
Bytes DevicePairingLink::encodeCompact() const {
    Bytes record{compactTag};
    append(record, wire_.g.bytes());
    append(record, wire_.a.bytes());
    append(record, wire_.k);
    append(record, wire_.h);
    appendBigEndian(record, wire_.e);
    append(record, wire_.s);
    appendBigEndian(record, static_cast<std::uint16_t>(wire_.n.size()));
    append(record, wire_.n);
    // The built-in origin is left out to shorten the link, and decodeCompact puts it back when
    // nothing follows the name.
    if (wire_.u != link_constants::builtInServiceBaseURL) append(record, wire_.u);
    return record;
}

// Checks the layout and the text encoding only. Name rules, origin and key are left to validate,
// which parse runs right after.
DevicePairingLink DevicePairingLink::decodeCompact(ByteView payload, const UUID& invitationID) {
    ByteReader reader(payload);
    takeLinkField(reader, 1);  // the tag
    Wire wire;
    wire.i = invitationID;
    // Dereferencing relies on takeLinkField handing over exactly 16 bytes.
    wire.g = *UUID::fromBytes(takeLinkField(reader, 16));
    wire.a = *UUID::fromBytes(takeLinkField(reader, 16));
    auto k = takeLinkField(reader, 33), h = takeLinkField(reader, 32);
    wire.k.assign(k.begin(), k.end());
    wire.h.assign(h.begin(), h.end());
    auto expiry = reader.readBigEndian<std::int64_t>();
    // The expiry is read as signed, so a set top bit gives a negative number, which is refused.
    require(expiry.has_value() && *expiry >= 0, PairingError::invalidLink);
    wire.e = *expiry;
    auto s = takeLinkField(reader, 32);
    wire.s.assign(s.begin(), s.end());
    auto nameLength = reader.readBigEndian<std::uint16_t>();
    require(nameLength.has_value(), PairingError::invalidLink);
    wire.n = std::string(textOf(takeLinkField(reader, *nameLength)));
    wire.u = std::string(textOf(reader.rest()));
    require(text::isValidUTF8(wire.n) && text::isValidUTF8(wire.u), PairingError::invalidLink);
    if (wire.u.empty()) wire.u = link_constants::builtInServiceBaseURL;
    return DevicePairingLink(std::move(wire));
}

// The dereference relies on validate, which refuses an origin that does not parse.
URL DevicePairingLink::serviceURL() const { return *URL::parse(wire_.u); }

Bytes DevicePairingLink::administratorPublicKey() const {
    return crypto::P256PublicKey::fromCompressed(wire_.k).uncompressed();
}

// Draws new random bytes on each call, so two invitations of one link differ; keep the published
// one for checking claims. It carries the verifier of the redemption token, not the token or the
// secret.
DeviceInvitation DevicePairingLink::invitation(std::int64_t createdAt) const {
    return DeviceInvitation{wire_.i,
                            wire_.g,
                            wire_.u,
                            createdAt,
                            wire_.e,
                            PairingCrypto::randomBytes(32),
                            redemptionVerifier(redemptionToken())};
}

Bytes DevicePairingLink::redemptionToken() const { return deriveKey("backend-redemption"); }

// Keyed with a constant, so checking a token takes only the token and its verifier, not the link.
Bytes DevicePairingLink::redemptionVerifier(ByteView token) {
    return crypto::hmacSHA256(viewOf(link_constants::redemptionVerifierKey), token);
}

bool DevicePairingLink::isValidRedemption(ByteView token, ByteView verifier) {
    return token.size() == 32 && crypto::constantTimeEqual(redemptionVerifier(token), verifier);
}

// Each info label gives an independent key, so whoever receives the redemption token cannot
// compute a claim proof from it.
Bytes DevicePairingLink::deriveKey(std::string_view info) const {
    return crypto::hkdfSHA256(wire_.s, viewOf(link_constants::joinLinkSalt), viewOf(info), 32);
}

DeviceClaim DevicePairingLink::claim(const PairingDevice& device, const DeviceInvitation& invitation,
                                     const UUID& id) const {
    // The claimant answers only an invitation that agrees with its link, so one for another group,
    // expiry or origin gets no proof.
    require(invitation.id == wire_.i && invitation.groupID == wire_.g && invitation.expiresAt == wire_.e &&
                invitation.serviceOrigin == wire_.u,
            PairingError::invalidProof);
    DeviceClaim claim{id, wire_.i, wire_.g, device, invitation.challenge, PairingCrypto::randomBytes(32), {}};
    // Set last, because the proof covers every other field of the claim.
    claim.proof = claimProof(claim);
    return claim;
}

Bytes DevicePairingLink::claimProof(const DeviceClaim& claim) const {
    DeviceClaim unproven = claim;
    // The proof cannot cover itself. Clearing it lets the checker, who holds a claim with its
    // proof set, rebuild the bytes the claimant used.
    unproven.proof.clear();
    Bytes transcript = bytesOf(claimProofPrefix);
    append(transcript, PairingCrypto::canonicalJSON(unproven));
    return crypto::hmacSHA256(deriveKey("host-proof"), transcript);
}

// The signature is checked with the key inside the claim, so it shows possession of that key but
// nothing about the link. The proof adds knowledge of the link's secret, and the challenge ties
// the claim to this invitation.
void DevicePairingLink::verifyClaim(const SignedPairing<DeviceClaim>& signedClaim,
                                    const DeviceInvitation& invitation) const {
    const DeviceClaim& claim = signedClaim.payload;
    claim.device.validate();
    signedClaim.verify(claim.device.publicKey, claim.device.id);
    require(claim.invitationID == wire_.i && claim.groupID == wire_.g, PairingError::invalidProof);
    require(claim.challenge == invitation.challenge, PairingError::invalidProof);
    require(crypto::constantTimeEqual(claim.proof, claimProof(claim)), PairingError::invalidProof);
}

void DevicePairingLink::verifyGenesis(const SignedPairing<GroupGenesis>& genesis) const {
    require(genesis.payload.groupID == wire_.g, PairingError::invalidProof);
    // The genesis is signed by the administrator it names itself, so this digest is what binds it
    // to the link. The key below comes from the genesis because the link may name another
    // administrator.
    require(PairingCrypto::digest(genesis.payload) == wire_.h, PairingError::invalidProof);
    const auto& administrator = genesis.payload.administrator;
    genesis.verify(administrator.publicKey, administrator.id);
}

std::ostream& operator<<(std::ostream& out, const DevicePairingLink&) { return out << "DevicePairingLink(<redacted>)"; }

}  // namespace vantely

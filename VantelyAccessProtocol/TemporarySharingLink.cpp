/*
 * Creates, encodes and reads share links, and computes and checks the guest's proof made with a
 * link's secret. Links from create and parse have passed validate, whereas decodeCompact returns
 * one whose signature is still unchecked. On the guest's side proof runs verifyOffer before it
 * computes the authenticator; on the host's side verifyProof computes it again from the same
 * secret and compares.
 */
#include "VantelyAccessProtocol/TemporarySharingLink.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/ByteReader.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessProtocol/LinkConstants.hpp"
#include "VantelyAccessProtocol/LinkURL.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "VantelyAccessProtocol/TimeWindow.hpp"

namespace vantely {
namespace {

constexpr std::uint8_t shareCompactTag = 0x03;
constexpr std::string_view shareLinkKind = "share";
constexpr std::size_t secretSize = 32;
constexpr std::size_t authenticatorSize = 32;
constexpr std::size_t nonceSize = 32;
constexpr std::string_view authenticatorInfo = "host-proof";
constexpr std::string_view authenticatorPrefix = "vantely-link/temporary/v1/host-proof\n";
/// A guest accepts a challenge issued this far ahead of its own clock.
constexpr std::int64_t maximumIssueLeadSeconds = 5;
// Leaves room for the longest lifetime, 600 seconds, so that adding it to the creation time in
// decodeCompact cannot overflow.
constexpr std::int64_t latestCreation = std::numeric_limits<std::int64_t>::max() - 600;
// Keeps the sum of now and the issue lead in verifyOffer from overflowing.
constexpr std::int64_t latestGuestNow = std::numeric_limits<std::int64_t>::max() - 30;

static_assert(authenticatorPrefix.size() == 37);

}  // namespace

TemporarySharingLink TemporarySharingLink::create(SignedPairing<TemporaryInvitation> invitation) {
    TemporarySharingLink link(Wire{1, std::move(invitation), PairingCrypto::randomBytes(secretSize)});
    link.validate();
    return link;
}

TemporarySharingLink TemporarySharingLink::parse(const URL& url, std::int64_t now) {
    auto content = readLinkURL(url, now, shareLinkKind);
    TemporarySharingLink link = readPayload(content);
    link.validate();
    // A JSON record carries its own invitation id, which has to agree with the path; a compact
    // record took its id from there.
    require(linkPathNames(url, shareLinkKind, link.invitationID()), PairingError::invalidLink);
    // With an expiry of 1600, a now of 1000 passes with 600 seconds left, while 999 (601 left) and
    // 1600 (none left) are refused.
    require(endsWithin(link.expiresAt(), now, TemporaryInvitation::maximumLifetimeSeconds), PairingError::expired);
    return link;
}

TemporarySharingLink TemporarySharingLink::readPayload(const LinkURLContent& content) {
    return readLinkRecord([&] {
        // JSON text cannot begin with byte 0x03, so the first byte tells the two forms apart. An
        // empty payload goes to the JSON decoder.
        if (!content.payload.empty() && content.payload[0] == shareCompactTag) {
            auto invitationID = UUID::parse(content.lastPathComponent);
            require(invitationID.has_value(), PairingError::invalidLink);
            return decodeCompact(content.payload, *invitationID);
        }
        return TemporarySharingLink(
            coding::decodeJSON<Wire>(textOf(content.payload), link_constants::maximumLinkPayloadBytes));
    });
}

void TemporarySharingLink::validate() const {
    require(wire_.v == 1 && wire_.secret.size() == secretSize, PairingError::invalidLink);
    const TemporaryInvitation& invitation = wire_.invitation.payload;
    invitation.validate();
    // Key and signer come from the invitation itself, so this shows that the holder of the named
    // key signed it, not who that holder is. It also ties signerID to the host's id, which is why
    // the compact record can leave signerID out.
    wire_.invitation.verify(invitation.host.publicKey, invitation.host.id);
}

URL TemporarySharingLink::shareURL() const {
    // Text longer than a link may be does not parse.
    auto url = URL::parse(linkURLText(shareLinkKind, invitationID(), encodeCompact()));
    require(url.has_value(), PairingError::capacity);
    return std::move(*url);
}

// The fixed part takes 1 + 16 + 33 + 8 + 2 + 32 + 64 = 156 bytes, and the host's name fills the
// rest without a length. Order and widths must match decodeCompact.
Bytes TemporarySharingLink::encodeCompact() const {
    const TemporaryInvitation& invitation = wire_.invitation.payload;
    Bytes record{shareCompactTag};
    append(record, invitation.host.id.bytes());
    append(record, crypto::P256PublicKey::fromUncompressed(invitation.host.publicKey).compressed());
    appendBigEndian(record, invitation.createdAt);
    // A validated invitation lives 1 to 600 seconds, so the difference fits 16 bits: 1000 to 1600
    // is stored as 600.
    appendBigEndian(record, static_cast<std::uint16_t>(invitation.expiresAt - invitation.createdAt));
    append(record, wire_.secret);
    // DER signatures vary in length; the raw form is always 64 bytes and needs no length field.
    append(record, crypto::ECDSASignature::fromDER(wire_.invitation.signature).raw());
    append(record, invitation.host.name);
    return record;
}

TemporarySharingLink TemporarySharingLink::decodeCompact(ByteView payload, const UUID& invitationID) {
    ByteReader reader(payload);
    takeLinkField(reader, 1);  // the tag
    auto hostID = *UUID::fromBytes(takeLinkField(reader, 16));
    auto key = crypto::P256PublicKey::fromCompressed(takeLinkField(reader, 33));
    auto createdAt = reader.readBigEndian<std::int64_t>();
    // Bounded before the lifetime is added below.
    require(createdAt.has_value() && *createdAt >= 0 && *createdAt <= latestCreation, PairingError::invalidLink);
    auto lifetime = reader.readBigEndian<std::uint16_t>();
    require(lifetime.has_value() && *lifetime >= 1 && *lifetime <= TemporaryInvitation::maximumLifetimeSeconds,
            PairingError::invalidLink);
    auto secret = takeLinkField(reader, secretSize);
    auto signature = crypto::ECDSASignature::fromRaw(takeLinkField(reader, 64));
    // The name takes all remaining bytes, so a field added after it would be read as part of the
    // name.
    std::string name(textOf(reader.rest()));
    require(text::isValidUTF8(name), PairingError::invalidLink);

    PairingDevice host{hostID, std::move(name), PairingDevice::Kind::mac, key.uncompressed()};
    // Version, realm and policy are not in the record; make supplies them. The signature covers
    // the whole invitation, so a host that signed other values fails in validate.
    auto invitation = TemporaryInvitation::make(invitationID, std::move(host), *createdAt, *createdAt + *lifetime);
    return TemporarySharingLink(Wire{1,
                                     SignedPairing<TemporaryInvitation>{std::move(invitation), hostID, signature.der()},
                                     Bytes(secret.begin(), secret.end())});
}

void TemporarySharingLink::verifyOffer(const TemporaryGuestOffer& offer, const PairingDevice& guest,
                                       ByteView channelBinding, std::int64_t now) const {
    const TemporaryInvitation& invitation = wire_.invitation.payload;
    const TemporaryGuestChallenge& challenge = offer.challenge.payload;
    // A non-negative now also keeps the subtraction of the challenge's lifetime below from
    // overflowing.
    require(now >= 0 && now <= latestGuestNow && now < invitation.expiresAt, PairingError::invalidProof);
    // The offer must repeat the link's invitation exactly, so a host cannot swap in another one,
    // even one it signed itself.
    require(offer.invitation.payload == invitation, PairingError::invalidProof);
    require(challenge.invitationID == invitation.id &&
                challenge.invitationDigest == PairingCrypto::digest(invitation) && challenge.guest == guest,
            PairingError::invalidProof);
    require(channelBinding.size() == TemporaryTLSChannelBinding::length &&
                std::ranges::equal(channelBinding, challenge.channelBinding),
            PairingError::invalidProof);
    require(challenge.nonce.size() == nonceSize, PairingError::invalidProof);
    require(
        challenge.lifetimeSeconds >= 1 && challenge.lifetimeSeconds <= TemporaryGuestChallenge::maximumLifetimeSeconds,
        PairingError::invalidProof);
    // With now 1000 and a lifetime of 30, issue times 971 through 1005 pass. The lifetime is taken
    // from now rather than added to issuedAt, which comes from the host and could overflow.
    require(now - challenge.lifetimeSeconds < challenge.issuedAt && challenge.issuedAt <= now + maximumIssueLeadSeconds,
            PairingError::invalidProof);
    // Both envelopes are checked against the key in the link, not one taken from the offer.
    offer.invitation.verify(invitation.host.publicKey, invitation.host.id);
    offer.challenge.verify(invitation.host.publicKey, invitation.host.id);
}

TemporaryGuestProof TemporarySharingLink::proof(const TemporaryGuestOffer& offer, const PairingDevice& guest,
                                                ByteView channelBinding, std::int64_t now) const {
    // Must come first: a failed check throws, so no authenticator is made for a refused offer.
    verifyOffer(offer, guest, channelBinding, now);
    const TemporaryGuestChallenge& challenge = offer.challenge.payload;
    return TemporaryGuestProof{challenge, authenticator(challenge)};
}

void TemporarySharingLink::verifyProof(const TemporaryGuestProof& proof) const {
    // Covers the authenticator alone. Whether the challenge is the one this host issued and is
    // still current, and whether the guest signed the proof, is left to the caller.
    require(proof.authenticator.size() == authenticatorSize &&
                crypto::constantTimeEqual(proof.authenticator, authenticator(proof.challenge)),
            PairingError::invalidProof);
}

Bytes TemporarySharingLink::authenticator(const TemporaryGuestChallenge& challenge) const {
    // The secret is never the HMAC key itself; salt and info bind the derived key to this one use.
    Bytes key = crypto::hkdfSHA256(wire_.secret, viewOf(link_constants::shareLinkSalt), viewOf(authenticatorInfo),
                                   authenticatorSize);
    Bytes transcript = bytesOf(authenticatorPrefix);
    // Canonical JSON gives guest and host the same bytes for equal challenges, without which their
    // authenticators would differ.
    append(transcript, PairingCrypto::canonicalJSON(challenge));
    return crypto::hmacSHA256(key, transcript);
}

// Leaves out every field, so logging a link cannot reveal its secret.
std::ostream& operator<<(std::ostream& out, const TemporarySharingLink&) {
    return out << "TemporarySharingLink(<redacted>)";
}

}  // namespace vantely

#pragma once

#include <iosfwd>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {

struct LinkURLContent;

/// Everything one guest needs for a temporary share: the host's signed
/// invitation and a 32-byte secret. The secret never leaves the link (there is
/// no accessor for it, and the sharing service never sees it); it is used only
/// to key the guest's proof. The link prints as "TemporarySharingLink(<redacted>)".
class TemporarySharingLink {
public:
    /// A new link with a fresh secret; fails as `validate` does.
    static TemporarySharingLink create(SignedPairing<TemporaryInvitation> invitation);
    /// A valid link from either URL form and either record form, current at
    /// `now` with at most 600 seconds left; `invalidLink` or `expired`
    /// otherwise, and the invitation's own failures pass on.
    static TemporarySharingLink parse(const URL& url, std::int64_t now);

    /// Version 1 and a 32-byte secret (else `invalidLink`); then the
    /// invitation's check and its envelope's signature by its own host.
    void validate() const;

    /// https://<service host>/share/<id>#<compact record>; `capacity` when too long.
    URL shareURL() const;
    Bytes encodeCompact() const;
    /// Reads a compact record; the invitation's id comes from the URL. Fails with `invalidLink`.
    static TemporarySharingLink decodeCompact(ByteView payload, const UUID& invitationID);

    const SignedPairing<TemporaryInvitation>& invitation() const { return wire_.invitation; }
    const UUID& invitationID() const { return wire_.invitation.payload.id; }
    const PairingDevice& host() const { return wire_.invitation.payload.host; }
    std::int64_t expiresAt() const { return wire_.invitation.payload.expiresAt; }

    /// The guest's check of the host's offer on the channel with
    /// `channelBinding`, at wall-clock `now`: `invalidProof`, or the envelope
    /// signatures' own failures.
    void verifyOffer(const TemporaryGuestOffer& offer, const PairingDevice& guest, ByteView channelBinding,
                     std::int64_t now) const;
    /// `verifyOffer`, then the answer for the guest to sign.
    TemporaryGuestProof proof(const TemporaryGuestOffer& offer, const PairingDevice& guest, ByteView channelBinding,
                              std::int64_t now) const;
    /// The host's check that the proof's authenticator was made with this
    /// link's secret over the proof's challenge; `invalidProof` otherwise.
    void verifyProof(const TemporaryGuestProof& proof) const;

private:
    struct Wire {
        std::int64_t v = 1;
        SignedPairing<TemporaryInvitation> invitation;
        Bytes secret;
        static constexpr auto codingFields() {
            return std::tuple{field("v", &Wire::v), field("invitation", &Wire::invitation),
                              field("secret", &Wire::secret)};
        }
    };

    explicit TemporarySharingLink(Wire wire) : wire_(std::move(wire)) {}
    static TemporarySharingLink readPayload(const LinkURLContent& content);
    Bytes authenticator(const TemporaryGuestChallenge& challenge) const;

    Wire wire_;
};

std::ostream& operator<<(std::ostream& out, const TemporarySharingLink&);

}  // namespace vantely

#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "VantelyAccessProtocol/HostAccessMessages.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

// Temporary guest sharing: a host lets one invited guest reach its screen for
// at most 600 seconds without pairing. The host signs an invitation, publishes
// it to the sharing service and hands it to the guest in a share link; the
// guest proves it holds the link's secret inside the TLS channel.

namespace vantely {

/// A host's signed offer of one temporary share.
struct TemporaryInvitation {
    static constexpr std::string_view purpose = "temporary-invitation";
    static constexpr std::string_view guestPolicy = "rfb-003008-guest32-shared";
    static constexpr std::int64_t maximumLifetimeSeconds = 600;

    std::int64_t version = 1;
    /// Also the share URL's last path component.
    UUID id;
    /// The sharing Mac.
    PairingDevice host;
    HostAccessRealm realm = HostAccessRealm::user;
    /// The native screen sharing policy.
    std::string nativePolicy{guestPolicy};
    std::int64_t createdAt = 0;
    std::int64_t expiresAt = 0;

    /// Version 1, the user realm and the guest policy.
    static TemporaryInvitation make(const UUID& id, PairingDevice host, std::int64_t createdAt, std::int64_t expiresAt);

    /// The host device's own check (its failure passes on), then `invalidProof`
    /// unless it is a version-1 user-realm invitation from a Mac under the
    /// guest policy, living 1 to 600 seconds from a non-negative creation time.
    void validate() const;

    friend bool operator==(const TemporaryInvitation&, const TemporaryInvitation&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("version", &TemporaryInvitation::version),
                          field("id", &TemporaryInvitation::id),
                          field("host", &TemporaryInvitation::host),
                          field("realm", &TemporaryInvitation::realm),
                          field("nativePolicy", &TemporaryInvitation::nativePolicy),
                          field("createdAt", &TemporaryInvitation::createdAt),
                          field("expiresAt", &TemporaryInvitation::expiresAt)};
    }
};

/// The host's challenge to the guest device on one TLS channel.
struct TemporaryGuestChallenge {
    static constexpr std::string_view purpose = "temporary-guest-challenge";
    /// Validity the host gives every challenge, and the longest a guest accepts.
    static constexpr std::uint16_t maximumLifetimeSeconds = 30;

    UUID id;
    UUID invitationID;
    /// Digest of the invitation payload.
    Bytes invitationDigest;
    /// The guest device this challenge admits.
    PairingDevice guest;
    Bytes nonce;
    /// The guest connection's channel binding as the host derived it.
    Bytes channelBinding;
    std::int64_t issuedAt = 0;
    std::uint16_t lifetimeSeconds = 0;

    friend bool operator==(const TemporaryGuestChallenge&, const TemporaryGuestChallenge&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("id", &TemporaryGuestChallenge::id),
                          field("invitationID", &TemporaryGuestChallenge::invitationID),
                          field("invitationDigest", &TemporaryGuestChallenge::invitationDigest),
                          field("guest", &TemporaryGuestChallenge::guest),
                          field("nonce", &TemporaryGuestChallenge::nonce),
                          field("channelBinding", &TemporaryGuestChallenge::channelBinding),
                          field("issuedAt", &TemporaryGuestChallenge::issuedAt),
                          field("lifetimeSeconds", &TemporaryGuestChallenge::lifetimeSeconds)};
    }
};

/// What the host sends first on a guest's channel.
struct TemporaryGuestOffer {
    /// Travels as one gateway frame of at most this size, like the proof.
    static constexpr std::size_t maximumMessageBytes = 262144;

    SignedPairing<TemporaryInvitation> invitation;
    SignedPairing<TemporaryGuestChallenge> challenge;

    static constexpr auto codingFields() {
        return std::tuple{field("invitation", &TemporaryGuestOffer::invitation),
                          field("challenge", &TemporaryGuestOffer::challenge)};
    }
};

/// The guest's answer, signed with its own device key.
struct TemporaryGuestProof {
    static constexpr std::string_view purpose = "temporary-guest-proof";

    TemporaryGuestChallenge challenge;
    /// HMAC-SHA-256 of the challenge under a key derived from the link secret.
    Bytes authenticator;

    friend bool operator==(const TemporaryGuestProof&, const TemporaryGuestProof&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("challenge", &TemporaryGuestProof::challenge),
                          field("authenticator", &TemporaryGuestProof::authenticator)};
    }
};

/// The host ends a share.
struct TemporaryInvitationWithdrawal {
    static constexpr std::string_view purpose = "temporary-invitation-withdrawal";

    SignedPairing<TemporaryInvitation> invitation;
    std::int64_t issuedAt = 0;

    static constexpr auto codingFields() {
        return std::tuple{field("invitation", &TemporaryInvitationWithdrawal::invitation),
                          field("issuedAt", &TemporaryInvitationWithdrawal::issuedAt)};
    }
};

namespace sharing_detail {
inline constexpr std::string_view publishName = "publish", inspectName = "inspect", withdrawName = "withdraw",
                                  invitationName = "invitation", failureName = "failure";
}

/// One request to the sharing service.
struct TemporarySharingCommand {
    /// Longest command body that is sent.
    static constexpr std::size_t maximumMessageBytes = 65536;

    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;

    using Publish = Single<SignedPairing<TemporaryInvitation>, sharing_detail::publishName>;
    using Inspect = Single<UUID, sharing_detail::inspectName>;
    using Withdraw = Single<SignedPairing<TemporaryInvitationWithdrawal>, sharing_detail::withdrawName>;
    using Value = std::variant<Publish, Inspect, Withdraw>;

    Value value;
};

/// The sharing service's answer.
struct TemporarySharingReply {
    /// Longest reply body that is read.
    static constexpr std::size_t maximumMessageBytes = 262144;

    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;

    struct Ok {
        static constexpr std::string_view caseName = "ok";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    using Invitation = Single<SignedPairing<TemporaryInvitation>, sharing_detail::invitationName>;
    using Failure = Single<PairingError, sharing_detail::failureName>;
    using Value = std::variant<Ok, Invitation, Failure>;

    Value value;
};

}  // namespace vantely

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "VantelyAccessProtocol/PairingDevice.hpp"

// The signed records that create and change a device group. Decoding checks
// structure only; the group replay and the join link do the semantic checks.

namespace vantely {

using coding::field;

/// A group is created; signed by its administrator.
struct GroupGenesis {
    static constexpr std::string_view purpose = "group-genesis";

    UUID groupID;
    PairingDevice administrator;
    /// The host identity under which the administrator's Mac is reached.
    UUID hostID;
    std::int64_t createdAt = 0;

    friend bool operator==(const GroupGenesis&, const GroupGenesis&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("groupID", &GroupGenesis::groupID),
                          field("administrator", &GroupGenesis::administrator),
                          field("hostID", &GroupGenesis::hostID), field("createdAt", &GroupGenesis::createdAt)};
    }
};

/// The administrator invites a device; the join link's path names its id.
struct DeviceInvitation {
    static constexpr std::string_view purpose = "join-group-invitation";

    UUID id;
    UUID groupID;
    std::string serviceOrigin;
    std::int64_t createdAt = 0;
    std::int64_t expiresAt = 0;
    /// Random bytes every claim must repeat.
    Bytes challenge;
    /// Checks the redemption token a claim presents to the service.
    Bytes redemptionVerifier;

    friend bool operator==(const DeviceInvitation& a, const DeviceInvitation& b);
    static constexpr auto codingFields() {
        return std::tuple{field("id", &DeviceInvitation::id),
                          field("groupID", &DeviceInvitation::groupID),
                          field("serviceOrigin", &DeviceInvitation::serviceOrigin),
                          field("createdAt", &DeviceInvitation::createdAt),
                          field("expiresAt", &DeviceInvitation::expiresAt),
                          field("challenge", &DeviceInvitation::challenge),
                          field("redemptionVerifier", &DeviceInvitation::redemptionVerifier)};
    }
};

/// A device answers an invitation; signed by that device itself.
struct DeviceClaim {
    static constexpr std::string_view purpose = "device-claim";

    UUID id;
    UUID invitationID;
    UUID groupID;
    PairingDevice device;
    Bytes challenge;
    Bytes nonce;
    /// Proof of knowledge of the join link's secret.
    Bytes proof;

    /// Six digits "123 456" that both devices show for the user to compare.
    std::string confirmationCode() const;
    /// The code of a claim whose canonical JSON has this SHA-256 digest.
    static std::string confirmationCode(ByteView digest);

    friend bool operator==(const DeviceClaim&, const DeviceClaim&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("id", &DeviceClaim::id),         field("invitationID", &DeviceClaim::invitationID),
                          field("groupID", &DeviceClaim::groupID), field("device", &DeviceClaim::device),
                          field("challenge", &DeviceClaim::challenge), field("nonce", &DeviceClaim::nonce),
                          field("proof", &DeviceClaim::proof)};
    }
};

/// A member changes the group.
struct PolicyMutation {
    static constexpr std::string_view purpose = "group-policy-change";

    /// Adds the device of an approved claim with the host identity it is granted.
    struct Admit {
        static constexpr std::string_view caseName = "admit";
        UUID invitationID;
        UUID claimID;
        PairingDevice device;
        UUID hostID;
        static constexpr auto codingFields() {
            return std::tuple{field("invitationID", &Admit::invitationID), field("claimID", &Admit::claimID),
                              field("device", &Admit::device), field("hostID", &Admit::hostID)};
        }
    };
    struct Revoke {
        static constexpr std::string_view caseName = "revoke";
        UUID deviceID;
        static constexpr auto codingFields() { return std::tuple{field("deviceID", &Revoke::deviceID)}; }
    };
    struct Dissolve {
        static constexpr std::string_view caseName = "dissolve";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    using Change = std::variant<Admit, Revoke, Dissolve>;

    UUID groupID;
    /// The revision and digest of the verified group this change applies to.
    std::uint64_t previousRevision = 0;
    Bytes previousDigest;
    Change change;

    static constexpr auto codingFields() {
        return std::tuple{field("groupID", &PolicyMutation::groupID),
                          field("previousRevision", &PolicyMutation::previousRevision),
                          field("previousDigest", &PolicyMutation::previousDigest),
                          field("change", &PolicyMutation::change)};
    }
};

/// A device asks the service about an invitation, a claim or a group.
struct PairingQuery {
    static constexpr std::string_view purpose = "pairing-query";

    VANTELY_NESTED_ENUM(Operation, ownerStatus, claimantStatus, cancel, group)

    Operation operation = Operation::ownerStatus;
    UUID groupID;
    std::optional<UUID> invitationID;
    std::optional<UUID> claimID;
    std::int64_t issuedAt = 0;
    /// Makes each query unique.
    UUID nonce;

    static constexpr auto codingFields() {
        return std::tuple{field("operation", &PairingQuery::operation), field("groupID", &PairingQuery::groupID),
                          field("invitationID", &PairingQuery::invitationID),
                          field("claimID", &PairingQuery::claimID), field("issuedAt", &PairingQuery::issuedAt),
                          field("nonce", &PairingQuery::nonce)};
    }
};

}  // namespace vantely

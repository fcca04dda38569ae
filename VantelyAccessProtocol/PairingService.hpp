/*
 * Models the pairing exchange as two variants, one for requests and one for replies. Each
 * alternative carries its case name and a tuple of its coded fields. Alternatives with a single
 * unlabelled value share one template, while those with labelled fields or no fields are written
 * out as structs. A status reply wraps a record that joins the enrollment state to an optional
 * claim and an optional group bundle. These types only hold data; nothing here verifies a
 * signature.
 */
#pragma once

#include <iosfwd>
#include <optional>
#include <variant>

#include "VantelyAccessProtocol/HostAccessMessages.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// The requests a device sends to the pairing service and the service's replies.

namespace vantely {

VANTELY_ENUM(EnrollmentStatus, waiting, approved, denied, expired)

struct PairingStatus {
    // A default-built status is waiting, with neither claim nor group. No code here ties the two
    // optionals to the state, so whoever fills the record must keep them consistent.
    EnrollmentStatus state = EnrollmentStatus::waiting;
    /// The claim waiting for the administrator, when there is one.
    std::optional<SignedPairing<DeviceClaim>> claim;
    /// The group bundle, once the claim has been admitted.
    std::optional<GroupBundle> group;

    static constexpr auto codingFields() {
        return std::tuple{field("state", &PairingStatus::state), field("claim", &PairingStatus::claim),
                          field("group", &PairingStatus::group)};
    }
};

namespace pairing_detail {

/// A case whose whole payload is one unlabelled value, written as {"_0": value}.
template <class Value, const std::string_view& name>
struct SingleValueCase {
    // The name is part of the type, so two cases with the same `Value` type stay distinct and can
    // be looked up by type in one variant.
    static constexpr std::string_view caseName = name;
    Value value;
    static constexpr auto codingFields() { return std::tuple{field("_0", &SingleValueCase::value)}; }
};

// A reference template parameter must bind to a named object with static storage, so a string
// literal could not stand here. The type follows the object, not its text: another variable that
// also holds "failure" gives a different case type.
inline constexpr std::string_view bootstrapName = "bootstrap", createInvitationName = "createInvitation",
                                  inspectName = "inspect", queryName = "query", mutateName = "mutate",
                                  refreshPolicyName = "refreshPolicy", groupName = "group", statusName = "status",
                                  policyName = "policy", failureName = "failure";

}  // namespace pairing_detail

/// One request to the pairing service. It prints only as
/// "PairingCommand(<redacted>)", since a claim carries the redemption token.
struct PairingCommand {
    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;

    using Bootstrap = Single<SignedPairing<GroupGenesis>, pairing_detail::bootstrapName>;
    using CreateInvitation = Single<SignedPairing<DeviceInvitation>, pairing_detail::createInvitationName>;
    using Inspect = Single<UUID, pairing_detail::inspectName>;
    // Written out because it has a second, labelled field: the signed claim goes under "_0" and
    // the token beside it under "redemptionToken".
    struct Claim {
        static constexpr std::string_view caseName = "claim";
        SignedPairing<DeviceClaim> claim;
        Bytes redemptionToken;
        static constexpr auto codingFields() {
            return std::tuple{field("_0", &Claim::claim), field("redemptionToken", &Claim::redemptionToken)};
        }
    };
    using Query = Single<SignedPairing<PairingQuery>, pairing_detail::queryName>;
    using Mutate = Single<SignedPairing<PolicyMutation>, pairing_detail::mutateName>;
    using RefreshPolicy = Single<SignedPairing<PolicyRefreshRequest>, pairing_detail::refreshPolicyName>;
    using Value = std::variant<Bootstrap, CreateInvitation, Inspect, Claim, Query, Mutate, RefreshPolicy>;

    Value value;
};

std::ostream& operator<<(std::ostream& out, const PairingCommand&);

/// The service's answer to a `PairingCommand`.
struct PairingReply {
    template <class Value, const std::string_view& name>
    using Single = pairing_detail::SingleValueCase<Value, name>;

    using Group = Single<GroupBundle, pairing_detail::groupName>;
    struct Invitation {
        static constexpr std::string_view caseName = "invitation";
        SignedPairing<DeviceInvitation> invitation;
        SignedPairing<GroupGenesis> genesis;
        std::optional<GroupBundle> policy;
        static constexpr auto codingFields() {
            return std::tuple{field("_0", &Invitation::invitation), field("genesis", &Invitation::genesis),
                              field("policy", &Invitation::policy)};
        }
    };
    using Status = Single<PairingStatus, pairing_detail::statusName>;
    using Policy = Single<PolicyRefreshResponse, pairing_detail::policyName>;
    // The empty tuple means there are no fields, so the case name alone carries the answer.
    struct Ok {
        static constexpr std::string_view caseName = "ok";
        static constexpr auto codingFields() { return std::tuple{}; }
    };
    using Failure = Single<PairingError, pairing_detail::failureName>;
    using Value = std::variant<Group, Invitation, Status, Policy, Ok, Failure>;

    Value value;
};

}  // namespace vantely

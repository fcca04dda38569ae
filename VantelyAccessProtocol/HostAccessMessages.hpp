#pragma once

#include <cstdint>

#include "VantelyAccessProtocol/GroupBundle.hpp"

// Messages with which a host admits one paired controller, and with which it
// keeps its copy of the group's policy fresh through the pairing service.

namespace vantely {

/// Every session this system builds is in the user realm; `machine` is refused everywhere.
VANTELY_ENUM(HostAccessRealm, user, machine)

struct PolicyRefreshRequest {
    static constexpr std::string_view purpose = "host-policy-refresh";

    UUID id;
    UUID groupID;
    UUID hostID;
    HostAccessRealm realm = HostAccessRealm::user;
    Bytes challenge;
    std::int64_t issuedAt = 0;

    friend bool operator==(const PolicyRefreshRequest&, const PolicyRefreshRequest&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("id", &PolicyRefreshRequest::id), field("groupID", &PolicyRefreshRequest::groupID),
                          field("hostID", &PolicyRefreshRequest::hostID), field("realm", &PolicyRefreshRequest::realm),
                          field("challenge", &PolicyRefreshRequest::challenge),
                          field("issuedAt", &PolicyRefreshRequest::issuedAt)};
    }
};

/// The service's answer: the current policy and how long it may be relied on.
struct PolicyRefreshResponse {
    /// The request payload answered, as a plain object.
    PolicyRefreshRequest request;
    GroupBundle policy;
    std::uint16_t lifetimeSeconds = 0;

    static constexpr auto codingFields() {
        return std::tuple{field("request", &PolicyRefreshResponse::request),
                          field("policy", &PolicyRefreshResponse::policy),
                          field("lifetimeSeconds", &PolicyRefreshResponse::lifetimeSeconds)};
    }
};

struct HostAccessChallenge {
    static constexpr std::string_view purpose = "host-session-challenge";

    UUID id;
    UUID groupID;
    UUID hostID;
    UUID deviceID;
    HostAccessRealm realm = HostAccessRealm::user;
    std::uint64_t revision = 0;
    Bytes policyDigest;
    Bytes nonce;
    /// Binds the challenge to the TLS channel it travels on.
    Bytes channelBinding;
    std::int64_t issuedAt = 0;
    std::uint16_t lifetimeSeconds = 0;

    friend bool operator==(const HostAccessChallenge&, const HostAccessChallenge&) = default;
    static constexpr auto codingFields() {
        return std::tuple{field("id", &HostAccessChallenge::id),
                          field("groupID", &HostAccessChallenge::groupID),
                          field("hostID", &HostAccessChallenge::hostID),
                          field("deviceID", &HostAccessChallenge::deviceID),
                          field("realm", &HostAccessChallenge::realm),
                          field("revision", &HostAccessChallenge::revision),
                          field("policyDigest", &HostAccessChallenge::policyDigest),
                          field("nonce", &HostAccessChallenge::nonce),
                          field("channelBinding", &HostAccessChallenge::channelBinding),
                          field("issuedAt", &HostAccessChallenge::issuedAt),
                          field("lifetimeSeconds", &HostAccessChallenge::lifetimeSeconds)};
    }
};

/// What the host sends first on an authenticated channel.
struct HostAccessOffer {
    SignedPairing<HostAccessChallenge> challenge;
    GroupBundle policy;

    static constexpr auto codingFields() {
        return std::tuple{field("challenge", &HostAccessOffer::challenge), field("policy", &HostAccessOffer::policy)};
    }
};

/// The controller's signed echo of the challenge it accepted.
struct HostAccessProof {
    static constexpr std::string_view purpose = "host-session-proof";

    HostAccessChallenge challenge;

    friend bool operator==(const HostAccessProof&, const HostAccessProof&) = default;
    static constexpr auto codingFields() { return std::tuple{field("challenge", &HostAccessProof::challenge)}; }
};

}  // namespace vantely

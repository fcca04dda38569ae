/*
 * Holds the outcome of one lookup as a plain value: a reason, plus counts and ages that stay empty
 * when they were not filled in. Equality is defaulted and so follows the members by itself. The
 * list in codingFields is written by hand, so a new member has to be added there as well.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// What one resolution of a host's direct route offer learnt. Which counters
/// are present depends on the reason.
struct DirectRouteDiscoveryDiagnostics {
    VANTELY_NESTED_ENUM(Reason, resolved, noCandidates, sourceMismatch, rendezvousFailure, unexpectedResponse,
                        invalidSignature, wrongRoute, wrongIdentity, expiredPresence, excessiveLifetime,
                        staleHeartbeat, futureHeartbeat, invalidHeartbeat, invalidCandidates, allocationMismatch,
                        noOffer, invalidSourceObservation);

    // A default-constructed value already reads as resolved, so code that reports a failure has to
    // set the reason itself.
    Reason reason = Reason::resolved;
    // Empty is not the same as 0 here or in the optionals below: 0 is a count that was given,
    // empty says none was, and the two compare unequal.
    std::optional<std::int64_t> advertisedCandidates;
    std::optional<std::int64_t> eligibleCandidates;
    /// Clamped to -86400...86400.
    std::optional<std::int64_t> presenceRemainingSeconds;
    /// Clamped to -86400...86400.
    std::optional<std::int64_t> heartbeatAgeSeconds;
    std::optional<std::int64_t> advertisedIPv4Candidates;
    std::optional<std::int64_t> advertisedIPv6Candidates;
    std::optional<std::int64_t> sourceMismatchCandidates;
    std::optional<std::int64_t> additionalSourceCandidates;
    std::optional<std::int64_t> expiredSourceObservations;

    friend bool operator==(const DirectRouteDiscoveryDiagnostics&, const DirectRouteDiscoveryDiagnostics&) = default;
    static constexpr auto codingFields() {
        using D = DirectRouteDiscoveryDiagnostics;
        using coding::field;
        // The keys are strings apart from the member names, so renaming a member leaves its key as
        // it was.
        return std::tuple{field("reason", &D::reason),
                          field("advertisedCandidates", &D::advertisedCandidates),
                          field("eligibleCandidates", &D::eligibleCandidates),
                          field("presenceRemainingSeconds", &D::presenceRemainingSeconds),
                          field("heartbeatAgeSeconds", &D::heartbeatAgeSeconds),
                          field("advertisedIPv4Candidates", &D::advertisedIPv4Candidates),
                          field("advertisedIPv6Candidates", &D::advertisedIPv6Candidates),
                          field("sourceMismatchCandidates", &D::sourceMismatchCandidates),
                          field("additionalSourceCandidates", &D::additionalSourceCandidates),
                          field("expiredSourceObservations", &D::expiredSourceObservations)};
    }
};

}  // namespace vantely

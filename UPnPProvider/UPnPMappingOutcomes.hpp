#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UPnPCore/UPnPActionErrors.hpp"
#include "UPnPProvider/UPnPMapping.hpp"

// The closed outcomes of the port mapper's map, renew, check and delete.
// Each tells a router state that is known (mapped, failed, deleted) from one
// that could not be proven (uncertain): after an uncertain outcome the
// mapping may be present.

namespace vantely {

/// What a journal callback throws when it cannot write its journal.
struct UPnPJournalError {
    /// Free text for diagnostics.
    std::string reason;
    bool operator==(const UPnPJournalError&) const = default;
};

struct UPnPDeletionFailure {
    VANTELY_NESTED_ENUM(Kind, checkFailed, unreachable, permissionDenied, routerFault, unanswered, keptByRouter)

    Kind kind = Kind::keptByRouter;
    /// `checkFailed`.
    UPnPReadFailure readFailure;
    /// `unreachable`, `unanswered`.
    UPnPControlError control;
    /// `permissionDenied` (606), `routerFault`.
    UPnPFault fault;

    bool operator==(const UPnPDeletionFailure&) const = default;
};

struct UPnPDeletion {
    VANTELY_NESTED_ENUM(Kind, deleted, alreadyAbsent, notOwned, unprovable, wrongRouter, notDeleted, uncertain)

    Kind kind = Kind::deleted;
    /// `notOwned`, `unprovable`.
    UPnPActions::PortMappingEntry entry;
    /// `notDeleted`.
    UPnPDeletionFailure failure;
    /// `uncertain`: the delete's error and the failed read-back.
    UPnPControlError control;
    UPnPReadFailure readBack;

    bool operator==(const UPnPDeletion&) const = default;
};

/// Why a mapping was not installed, or a renewal did not happen.
struct UPnPMappingFailure {
    VANTELY_NESTED_ENUM(Kind, statusUnavailable, checkFailed, notJournaled, notConnected, conflict, taken,
                        onlyPermanentLeases, permissionDenied, routerFault, unreachable, invalidRequest, unanswered,
                        notInstalled, unacceptableGrant, wrongRouter)

    Kind kind = Kind::notInstalled;
    /// `statusUnavailable`, `checkFailed`.
    UPnPReadFailure readFailure;
    /// `notJournaled`.
    UPnPJournalError journal;
    /// `notConnected`: the reported status text.
    std::string connectionStatus;
    /// `conflict`: the ports refused as taken, in the order tried.
    std::vector<std::uint16_t> ports;
    /// `taken`, `unacceptableGrant`.
    UPnPActions::PortMappingEntry entry;
    /// `permissionDenied` (606), `routerFault`.
    UPnPFault fault;
    /// `unreachable`, `unanswered`.
    UPnPControlError control;
    /// `invalidRequest`.
    UPnPArgumentError argument;

    bool operator==(const UPnPMappingFailure&) const = default;
};

/// Why the router's state could not be proven after a side effect.
struct UPnPUncertainty {
    VANTELY_NESTED_ENUM(Kind, noAnswer, readBackFailed, unprovable, cleanupFailed)

    Kind kind = Kind::readBackFailed;
    /// `noAnswer`.
    UPnPControlError control;
    /// `noAnswer` (the read-back), `readBackFailed`.
    UPnPReadFailure readBack;
    /// `unprovable`, `cleanupFailed`.
    UPnPActions::PortMappingEntry entry;
    /// `cleanupFailed`: how the delete of the unacceptable grant ended.
    std::optional<UPnPDeletion> deletion;

    bool operator==(const UPnPUncertainty&) const = default;
};

struct UPnPMappingResult {
    VANTELY_NESTED_ENUM(Kind, mapped, failed, uncertain)

    Kind kind = Kind::failed;
    /// `mapped`.
    std::optional<UPnPMapping> mapping;
    /// `failed`.
    UPnPMappingFailure failure;
    /// `uncertain`: the attempt whose effect is unknown, and why.
    std::optional<UPnPMappingRecord> record;
    UPnPUncertainty uncertainty;

    bool operator==(const UPnPMappingResult&) const = default;
};

struct UPnPRenewal {
    VANTELY_NESTED_ENUM(Kind, renewed, lost, deferred, uncertain)

    Kind kind = Kind::deferred;
    /// `renewed`: with a new verifiedAt and grantedLease.
    std::optional<UPnPMapping> mapping;
    /// `lost`, `deferred`.
    UPnPMappingFailure failure;
    /// `uncertain`.
    UPnPUncertainty uncertainty;

    bool operator==(const UPnPRenewal&) const = default;
};

}  // namespace vantely

#pragma once

#include <optional>

#include "UPnPCore/UPnPActionErrors.hpp"
#include "UPnPProvider/UPnPMappingOutcomes.hpp"
#include "UPnPProvider/UPnPPinhole.hpp"

// The closed outcomes of opening, renewing and closing a pinhole: a router
// that was not changed, one whose state is known, and one whose state is
// unknown (uncertain, with what the caller needs to reconcile).

namespace vantely {

struct UPnPPinholeFailure {
    VANTELY_NESTED_ENUM(Kind, statusUnavailable, inboundPinholesNotAllowed, permissionDenied, routerFault, notJournaled,
                        unreachable, invalidRequest, wrongRouter)

    Kind kind = Kind::wrongRouter;
    /// `statusUnavailable`.
    UPnPReadFailure readFailure;
    /// `permissionDenied` (606), `routerFault`.
    UPnPFault fault;
    /// `notJournaled`.
    UPnPJournalError journal;
    /// `unreachable`.
    UPnPControlError control;
    /// `invalidRequest`.
    UPnPArgumentError argument;

    bool operator==(const UPnPPinholeFailure&) const = default;
};

struct UPnPPinholeResult {
    VANTELY_NESTED_ENUM(Kind, opened, firewallDisabled, failed, uncertain)

    Kind kind = Kind::failed;
    /// `opened`.
    std::optional<UPnPPinhole> pinhole;
    /// `failed`.
    UPnPPinholeFailure failure;
    /// `uncertain`: the add may have taken effect.
    UPnPPinholeRequest request;
    UPnPControlError control;

    bool operator==(const UPnPPinholeResult&) const = default;
};

struct UPnPPinholeRenewal {
    VANTELY_NESTED_ENUM(Kind, renewed, lost, expired, deferred, uncertain)

    Kind kind = Kind::deferred;
    /// `renewed`.
    std::optional<UPnPPinhole> pinhole;
    /// `deferred`.
    UPnPPinholeFailure failure;
    /// `uncertain`.
    UPnPControlError control;

    bool operator==(const UPnPPinholeRenewal&) const = default;
};

struct UPnPPinholeDeletion {
    VANTELY_NESTED_ENUM(Kind, deleted, alreadyAbsent, expired, notDeleted, uncertain)

    Kind kind = Kind::notDeleted;
    /// `notDeleted`.
    UPnPPinholeFailure failure;
    /// `uncertain`.
    UPnPControlError control;

    bool operator==(const UPnPPinholeDeletion&) const = default;
};

}  // namespace vantely

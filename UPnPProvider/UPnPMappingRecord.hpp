#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "UPnPCore/IGDSelection.hpp"
#include "UPnPCore/RaisedError.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPCore/UPnPFault.hpp"
#include "UPnPProvider/UPnPControlError.hpp"
#include "UPnPProvider/UPnPMappingMarker.hpp"

// One mapping as the mapper attempts it on the router: journaled before each
// add, kept to check, renew and delete the mapping later. An entry the router
// reports is this system's own only when its internal client and port and its
// description (the fixed prefix and the marker) all match.

namespace vantely {

/// Why an entry or the status could not be read.
struct UPnPReadFailure {
    VANTELY_NESTED_ENUM(Kind, fault, control, wrongRouter)

    Kind kind = Kind::fault;
    /// `fault`: for an entry read-back, one other than 714 and 730 (no entry).
    UPnPFault fault;
    UPnPControlError control;

    bool operator==(const UPnPReadFailure&) const = default;
};

/// What a status read throws.
using UPnPStatusFailure = Raised<UPnPReadFailure>;

/// What a read-back of one record found.
struct UPnPEntryCheck {
    VANTELY_NESTED_ENUM(Kind, owned, unprovable, foreign, absent, unknown)

    Kind kind = Kind::absent;
    /// `owned`, `unprovable`, `foreign`.
    UPnPActions::PortMappingEntry entry;
    /// `unknown`.
    UPnPReadFailure failure;

    bool operator==(const UPnPEntryCheck&) const = default;
};

struct UPnPMappingRecord {
    /// What every description of this system's mappings begins with.
    static constexpr std::string_view descriptionPrefix = "Vantely Link ";

    IGDIdentity router;
    std::uint16_t externalPort = 0;
    TransportProtocol transport = TransportProtocol::tcp;
    InternetAddress internalClient;
    std::uint16_t internalPort = 0;
    UPnPMappingMarker marker;
    /// The lease sent with this attempt, 0 for permanent.
    std::uint32_t requestedLease = 0;

    /// "Vantely Link " and the marker: the NewPortMappingDescription.
    std::string mappingDescription() const { return std::string(descriptionPrefix) + marker.value(); }
    /// `owned`, `unprovable` (one of the client-and-port and description
    /// tests passes) or `foreign` (neither).
    UPnPEntryCheck check(const UPnPActions::PortMappingEntry& entry) const;

    bool operator==(const UPnPMappingRecord&) const = default;
};

}  // namespace vantely

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A control action a gateway refused, and the error codes this system knows:
// the device architecture's (401-606), the WANIPConnection and WANPPPConnection
// services' (713-733) and the IPv6 firewall control service's (701-709).

namespace vantely {

enum class UPnPErrorCode : int {
    invalidAction = 401,
    invalidArgs = 402,
    actionFailed = 501,
    argumentValueInvalid = 600,
    argumentValueOutOfRange = 601,
    optionalActionNotImplemented = 602,
    outOfMemory = 603,
    humanInterventionRequired = 604,
    stringArgumentTooLong = 605,
    actionNotAuthorized = 606,
    pinholeSpaceExhausted = 701,
    firewallDisabled = 702,
    inboundPinholeNotAllowed = 703,
    noSuchEntry = 704,
    protocolNotSupported = 705,
    internalPortWildcardingNotAllowed = 706,
    protocolWildcardingNotAllowed = 707,
    invalidLayer2Address = 708,
    noTrafficReceived = 709,
    specifiedArrayIndexInvalid = 713,
    noSuchEntryInArray = 714,
    wildCardNotPermittedInSrcIP = 715,
    wildCardNotPermittedInExtPort = 716,
    conflictInMappingEntry = 718,
    samePortValuesRequired = 724,
    onlyPermanentLeasesSupported = 725,
    remoteHostOnlySupportsWildcard = 726,
    externalPortOnlySupportsWildcard = 727,
    noPortMapsAvailable = 728,
    conflictWithOtherMechanisms = 729,
    portMappingNotFound = 730,
    readOnly = 731,
    wildCardNotPermittedInIntPort = 732,
    inconsistentParameters = 733,
};

/// Every known code, ascending.
const std::array<UPnPErrorCode, 34>& allUPnPErrorCodes();

/// The known code `rawValue`, or nothing.
std::optional<UPnPErrorCode> upnpErrorCode(std::int64_t rawValue);

inline int rawValue(UPnPErrorCode code) { return static_cast<int>(code); }

/// The code's name as the architecture and the services write it.
std::string_view errorCodeDescription(UPnPErrorCode code);

struct UPnPFault {
    std::optional<std::int64_t> rawCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> faultString;

    /// The known code of `rawCode`, or nothing.
    std::optional<UPnPErrorCode> code() const { return rawCode ? upnpErrorCode(*rawCode) : std::nullopt; }

    bool operator==(const UPnPFault&) const = default;
};

}  // namespace vantely

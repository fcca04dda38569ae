/*
 * Maps the numeric error codes of refused actions to known codes and their names. A single
 * constant table holds every pair, and each lookup scans it through one helper. Codes from a
 * gateway may be any number, so an unlisted one gives nothing instead of an error, while going
 * from a known code to its name always expects a row.
 */
#include "UPnPCore/UPnPFault.hpp"

#include <algorithm>

namespace vantely {
namespace {

struct KnownCode {
    UPnPErrorCode code;
    std::string_view description;
};

using C = UPnPErrorCode;

// Holds one row per enumerator of UPnPErrorCode, in ascending order. Searching does not depend on
// that order, but allUPnPErrorCodes promises it and copies the rows as they stand. A new code
// needs its row in the right place and the size 34 raised here and in allUPnPErrorCodes; a size
// larger than the number of rows would leave zeroed entries at the end.
constexpr std::array<KnownCode, 34> knownCodes{{
    {C::invalidAction, "Invalid Action"},
    {C::invalidArgs, "Invalid Args"},
    {C::actionFailed, "Action Failed"},
    {C::argumentValueInvalid, "Argument Value Invalid"},
    {C::argumentValueOutOfRange, "Argument Value Out of Range"},
    {C::optionalActionNotImplemented, "Optional Action Not Implemented"},
    {C::outOfMemory, "Out of Memory"},
    {C::humanInterventionRequired, "Human Intervention Required"},
    {C::stringArgumentTooLong, "String Argument Too Long"},
    {C::actionNotAuthorized, "Action not authorized"},
    {C::pinholeSpaceExhausted, "PinholeSpaceExhausted"},
    {C::firewallDisabled, "FirewallDisabled"},
    {C::inboundPinholeNotAllowed, "InboundPinholeNotAllowed"},
    {C::noSuchEntry, "NoSuchEntry"},
    {C::protocolNotSupported, "ProtocolNotSupported"},
    {C::internalPortWildcardingNotAllowed, "InternalPortWildcardingNotAllowed"},
    {C::protocolWildcardingNotAllowed, "ProtocolWildcardingNotAllowed"},
    {C::invalidLayer2Address, "InvalidLayer2Address"},
    {C::noTrafficReceived, "NoTrafficReceived"},
    {C::specifiedArrayIndexInvalid, "SpecifiedArrayIndexInvalid"},
    {C::noSuchEntryInArray, "NoSuchEntryInArray"},
    {C::wildCardNotPermittedInSrcIP, "WildCardNotPermittedInSrcIP"},
    {C::wildCardNotPermittedInExtPort, "WildCardNotPermittedInExtPort"},
    {C::conflictInMappingEntry, "ConflictInMappingEntry"},
    {C::samePortValuesRequired, "SamePortValuesRequired"},
    {C::onlyPermanentLeasesSupported, "OnlyPermanentLeasesSupported"},
    {C::remoteHostOnlySupportsWildcard, "RemoteHostOnlySupportsWildcard"},
    {C::externalPortOnlySupportsWildcard, "ExternalPortOnlySupportsWildcard"},
    {C::noPortMapsAvailable, "NoPortMapsAvailable"},
    {C::conflictWithOtherMechanisms, "ConflictWithOtherMechanisms"},
    {C::portMappingNotFound, "PortMappingNotFound"},
    {C::readOnly, "ReadOnly"},
    {C::wildCardNotPermittedInIntPort, "WildCardNotPermittedInIntPort"},
    {C::inconsistentParameters, "InconsistentParameters"},
}};

const KnownCode* known(std::int64_t rawValue) {
    // Compares in 64 bits by widening the table's code, not narrowing the input: 4294967697, which
    // is 401 plus 2 to the 32nd, matches nothing instead of passing for 401.
    auto found = std::find_if(knownCodes.begin(), knownCodes.end(),
                              [&](const KnownCode& each) { return static_cast<int>(each.code) == rawValue; });
    return found == knownCodes.end() ? nullptr : &*found;
}

}  // namespace

const std::array<UPnPErrorCode, 34>& allUPnPErrorCodes() {
    // The copy is made on the first call, and later calls return the same array.
    static const auto codes = [] {
        std::array<UPnPErrorCode, 34> all{};
        std::transform(knownCodes.begin(), knownCodes.end(), all.begin(), [](const KnownCode& each) { return each.code; });
        return all;
    }();
    return codes;
}

std::optional<UPnPErrorCode> upnpErrorCode(std::int64_t rawValue) {
    const auto* found = known(rawValue);
    // 718 gives conflictInMappingEntry; 717 has no row and gives nothing.
    return found ? std::optional(found->code) : std::nullopt;
}

// Dereferences without a null check, which relies on `code` being an enumerator with a row in the
// table.
std::string_view errorCodeDescription(UPnPErrorCode code) { return known(rawValue(code))->description; }

}  // namespace vantely

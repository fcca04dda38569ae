/*
 * Classifies the external address a router reports as a sign of translation further upstream, or
 * as nothing when it counts as public. Empty, non-address and unspecified reports are settled
 * first; what remains goes to one of two tables, by IPv4 special range or by IPv6 class. Both
 * tables end in invalidReport for whatever their cases do not return, so an unexpected value is
 * not taken for public.
 */
#include "PortMappingCore/UpstreamTranslation.hpp"

#include "PortMappingCore/IPv4SpecialRange.hpp"
#include "PortMappingCore/IPv6AddressClass.hpp"

namespace vantely {
namespace {

// Nothing in means nothing out: an address in no special range counts as public, while one in
// sharedAddressSpace gives carrierGradeNAT.
std::optional<UpstreamTranslation> ofIPv4Range(std::optional<IPv4SpecialRange> range) {
    if (!range) return std::nullopt;
    switch (*range) {
    case IPv4SpecialRange::privateUse:
        return UpstreamTranslation::privateWAN;
    case IPv4SpecialRange::sharedAddressSpace:
        return UpstreamTranslation::carrierGradeNAT;
    case IPv4SpecialRange::serviceContinuity:
        return UpstreamTranslation::serviceContinuity;
    case IPv4SpecialRange::linkLocal:
    case IPv4SpecialRange::protocolAssignments:
    case IPv4SpecialRange::documentation:
    case IPv4SpecialRange::as112:
    case IPv4SpecialRange::amt:
    case IPv4SpecialRange::relayAnycast:
    case IPv4SpecialRange::benchmarking:
        return UpstreamTranslation::reservedWAN;
    // These leave the switch instead of returning and so end as invalidReport, unlike the
    // reservedWAN group above.
    case IPv4SpecialRange::thisNetwork:
    case IPv4SpecialRange::loopback:
    case IPv4SpecialRange::multicast:
    case IPv4SpecialRange::reserved:
        break;
    }
    return UpstreamTranslation::invalidReport;
}

std::optional<UpstreamTranslation> ofIPv6Class(IPv6AddressClass addressClass) {
    switch (addressClass) {
    case IPv6AddressClass::global:
        return std::nullopt;
    case IPv6AddressClass::translation:
    case IPv6AddressClass::linkLocal:
    case IPv6AddressClass::uniqueLocal:
    case IPv6AddressClass::documentation:
    case IPv6AddressClass::teredo:
    case IPv6AddressClass::protocolAssignments:
    case IPv6AddressClass::sixToFour:
    case IPv6AddressClass::segmentRouting:
        return UpstreamTranslation::reservedWAN;
    // The unspecified and IPv4-mapped classes never get here; no report of
    // them may pass for public.
    case IPv6AddressClass::unspecified:
    case IPv6AddressClass::ipv4Mapped:
    case IPv6AddressClass::loopback:
    case IPv6AddressClass::multicast:
    case IPv6AddressClass::other:
        break;
    }
    return UpstreamTranslation::invalidReport;
}

}  // namespace

std::optional<UpstreamTranslation> upstreamTranslation(const ExternalAddressReport& report) {
    if (std::holds_alternative<ExternalAddressReport::Empty>(report.value)) return UpstreamTranslation::hiddenByRouter;
    const auto* reported = std::get_if<ExternalAddressReport::Address>(&report.value);
    if (!reported) return UpstreamTranslation::invalidReport;
    const auto& address = reported->address;
    // Tested before the tables: the IPv6 one would turn an unspecified address into invalidReport,
    // where here it counts as hiddenByRouter.
    if (address.isUnspecified()) return UpstreamTranslation::hiddenByRouter;
    if (auto ipv4 = address.ipv4()) return ofIPv4Range(ipv4SpecialRange(*ipv4));
    return ofIPv6Class(ipv6AddressClass(address));
}

}  // namespace vantely

/*
 * Translates the engine's types into the wire's. A variant case is translated by using its index
 * as the position in a constant table, so each table must follow the declaration order of its
 * variant; upstream translations are matched by case name instead. Static assertions check the
 * table lengths and those names at compile time. The endpoint and gap conversions are put together
 * from the smaller ones, and nothing here keeps state.
 */
#include "VantelyLinkMapping/MappingWireConversions.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {
namespace {

// The engine's cases in their declaration order, each with the wire's case it becomes.
constexpr MappingProviderKind wireProviderKinds[] = {
    MappingProviderKind::pcp,          // PCP
    MappingProviderKind::natPMP,       // NATPMP
    MappingProviderKind::upnp,         // UPnP
    MappingProviderKind::upnpPinhole,  // UPnPPinhole
    MappingProviderKind::system,       // SystemDNSSD
};
// Compares the counts only, so the order is kept by hand: if two alternatives of the variant swap
// places, their rows here must swap too, or each is sent as the other.
static_assert(std::size(wireProviderKinds) == std::variant_size_v<ProviderKind::Value>);

// Read by position: a reason holding the variant's fourth alternative has index 3 and becomes
// conflict.
constexpr UnavailableReason wireUnavailableReasons[] = {
    UnavailableReason::ineligible,           // Ineligible
    UnavailableReason::unsupported,          // Unsupported
    UnavailableReason::permissionDenied,     // PermissionDenied
    UnavailableReason::conflict,             // Conflict
    UnavailableReason::onlyPermanentLeases,  // OnlyPermanentLeases
    UnavailableReason::failed,               // Failed
};
// A reason added to the engine stops the build here until it has a row, which keeps the index of a
// variant holding a value inside the table.
static_assert(std::size(wireUnavailableReasons) == std::variant_size_v<MappingUnavailability::Value>);

constexpr IneligibleReason wireIneligibleReasons[] = {
    IneligibleReason::pathUnsatisfied,     // NotSatisfied
    IneligibleReason::noNetwork,           // NoNetwork
    IneligibleReason::tunnel,              // TunnelCarriesTraffic
    IneligibleReason::splitEgress,         // SplitEgress
    IneligibleReason::egressUnknown,       // EgressUnknown
    IneligibleReason::unsupportedLink,     // UnsupportedPrimary
    IneligibleReason::noRouter,            // NoRouter
    IneligibleReason::localNetworkDenied,  // LocalNetworkDenied
};
static_assert(std::size(wireIneligibleReasons) == std::variant_size_v<Ineligibility::Value>);

// Lets upstreamKindOf look up by name without a failure path: a translation added without a wire
// case of the same name does not compile.
static_assert(std::ranges::all_of(allCases<UpstreamTranslation>(),
                                  [](UpstreamTranslation translation) {
                                      return caseNamed<UpstreamKind>(caseName(translation)).has_value();
                                  }),
              "every upstream translation has a wire case of its name");

}  // namespace

// The result is the key under which the reducer stores phases, so intents that differ only in
// other fields share one phase. Both choices are two-way: whatever is not tcp becomes udp, and
// whatever is not ipv4 becomes ipv6.
Listener listenerOf(const MappingIntent& intent) {
    return Listener{intent.transport == TransportProtocol::tcp ? MappingTransport::tcp : MappingTransport::udp,
                    intent.internalPort,
                    intent.family == AddressFamily::ipv4 ? MappingFamily::ipv4 : MappingFamily::ipv6};
}

MappingProviderKind providerKindOf(const ProviderKind& kind) { return wireProviderKinds[kind.value.index()]; }

// Keeps only the kind of reason. The detail inside an ineligible one is lost here and travels
// through ineligibleReasonOf, which the reducer uses for the network's condition.
UnavailableReason unavailableReasonOf(const MappingUnavailability& unavailability) {
    return wireUnavailableReasons[unavailability.value.index()];
}

IneligibleReason ineligibleReasonOf(const Ineligibility& ineligibility) {
    return wireIneligibleReasons[ineligibility.value.index()];
}

// Dereferenced without a test, relying on the name assertion above.
UpstreamKind upstreamKindOf(UpstreamTranslation translation) { return *caseNamed<UpstreamKind>(caseName(translation)); }

MappingEndpoint endpointOf(const MappingLease& lease) {
    MappingEndpoint endpoint{.provider = providerKindOf(lease.provider),
                             .address = std::nullopt,
                             .port = lease.externalPort,
                             .lifetime = lease.grantedLifetime,
                             .upstream = std::nullopt};
    // A lease without an external address gives an endpoint with none, not one with an empty text.
    if (lease.externalAddress) endpoint.address = lease.externalAddress->description();
    if (lease.upstream) endpoint.upstream = upstreamKindOf(*lease.upstream);
    return endpoint;
}

GapSummary gapSummaryOf(const GapReport& report) {
    GapSummary summary{
        .listener = listenerOf(report.intent), .failures = {}, .upstream = std::nullopt, .router = std::nullopt};
    // One entry per owned failure, in the report's order and without merging, so a provider that
    // is listed twice appears twice.
    for (const auto& failure : report.ownedFailures)
        summary.failures.push_back({providerKindOf(failure.provider), unavailableReasonOf(failure.reason)});
    if (report.upstream) summary.upstream = upstreamKindOf(*report.upstream);
    if (report.router) summary.router = report.router->description();
    return summary;
}

}  // namespace vantely

/*
 * Checks the functions that turn the mapping core's types into the ones sent to clients. Most
 * cases are tables that pair a core value with the wire value expected for it, and the conversions
 * under test keep no state between calls. What they have in common is that detail is dropped:
 * payloads, network generations and internal addresses do not appear in the results. Leases and
 * gaps are checked last, as they bring the simpler conversions together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkMapping/MappingWireConversions.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;

// Fills the payload of the ineligibilities that name an interface; none of it shows in the reason
// that clients get.
const NetworkInterface conversionInterface{"eth0", 2, InterfaceKind::wiredEthernet};

TEST(MappingWireConversions, NameEveryProviderKindWithoutItsPayload) {
    struct Case {
        ProviderKind kind;
        MappingProviderKind wire;
    };
    // Both PCP versions give the same kind, and the UPnP service type is lost, so clients cannot
    // tell such variants apart.
    const Case cases[] = {
        {{ProviderKind::PCP{1}}, MappingProviderKind::pcp},
        {{ProviderKind::PCP{2}}, MappingProviderKind::pcp},
        {{ProviderKind::NATPMP{}}, MappingProviderKind::natPMP},
        {{ProviderKind::UPnP{"urn:schemas-upnp-org:service:WANIPConnection:2"}}, MappingProviderKind::upnp},
        {{ProviderKind::UPnPPinhole{}}, MappingProviderKind::upnpPinhole},
        {{ProviderKind::SystemDNSSD{}}, MappingProviderKind::system},
    };
    for (const auto& row : cases) EXPECT_EQ(providerKindOf(row.kind), row.wire) << row.wire;
}

TEST(MappingWireConversions, NameEveryUnavailabilityWithoutItsPayload) {
    struct Case {
        MappingUnavailability unavailability;
        UnavailableReason wire;
    };
    // The text of a failure and the cause of an ineligibility are dropped here; the cause has a
    // conversion of its own, tested next.
    const Case cases[] = {
        {{MappingUnavailability::Ineligible{{Ineligibility::NoNetwork{}}}}, UnavailableReason::ineligible},
        {{MappingUnavailability::Unsupported{}}, UnavailableReason::unsupported},
        {{MappingUnavailability::PermissionDenied{}}, UnavailableReason::permissionDenied},
        {{MappingUnavailability::Conflict{}}, UnavailableReason::conflict},
        {{MappingUnavailability::OnlyPermanentLeases{}}, UnavailableReason::onlyPermanentLeases},
        {{MappingUnavailability::Failed{"timed out"}}, UnavailableReason::failed},
    };
    for (const auto& row : cases) EXPECT_EQ(unavailableReasonOf(row.unavailability), row.wire) << row.wire;
}

TEST(MappingWireConversions, NameEveryIneligibilityAsClientsKnowIt) {
    struct Case {
        Ineligibility ineligibility;
        IneligibleReason wire;
    };
    // The names on the two sides do not always match: NotSatisfied becomes pathUnsatisfied,
    // TunnelCarriesTraffic becomes tunnel and UnsupportedPrimary becomes unsupportedLink. Clients
    // depend on the right-hand names.
    const Case cases[] = {
        {{Ineligibility::NotSatisfied{PathStatus::unsatisfied}}, IneligibleReason::pathUnsatisfied},
        {{Ineligibility::TunnelCarriesTraffic{conversionInterface}}, IneligibleReason::tunnel},
        {{Ineligibility::SplitEgress{conversionInterface}}, IneligibleReason::splitEgress},
        {{Ineligibility::EgressUnknown{AddressFamily::ipv6}}, IneligibleReason::egressUnknown},
        {{Ineligibility::UnsupportedPrimary{conversionInterface}}, IneligibleReason::unsupportedLink},
        {{Ineligibility::NoRouter{conversionInterface}}, IneligibleReason::noRouter},
        {{Ineligibility::NoNetwork{}}, IneligibleReason::noNetwork},
        {{Ineligibility::LocalNetworkDenied{}}, IneligibleReason::localNetworkDenied},
    };
    for (const auto& row : cases) EXPECT_EQ(ineligibleReasonOf(row.ineligibility), row.wire) << row.wire;
}

TEST(MappingWireConversions, KeepEveryUpstreamTranslationsName) {
    // The two enumerations are separate types, so they are compared by the names of their cases.
    // The loop takes its values from allCases, so the test keeps no list of its own that would
    // have to follow the enumeration.
    for (const auto translation : allCases<UpstreamTranslation>())
        EXPECT_EQ(caseName(upstreamKindOf(translation)), caseName(translation));
}

TEST(MappingWireConversions, KeyAListenerByTransportPortAndFamilyAlone) {
    struct Case {
        MappingIntent intent;
        Listener listener;
    };
    // The second intent also carries 41000, which has no place in the listener. Two intents that
    // differ only there therefore share one listener.
    const Case cases[] = {
        {{TransportProtocol::tcp, 5901, AddressFamily::ipv4, std::nullopt},
         {MappingTransport::tcp, 5901, MappingFamily::ipv4}},
        {{TransportProtocol::udp, 40000, AddressFamily::ipv6, 41000},
         {MappingTransport::udp, 40000, MappingFamily::ipv6}},
    };
    for (const auto& row : cases) EXPECT_EQ(listenerOf(row.intent), row.listener);
}

TEST(MappingWireConversions, TellALeasesEndpointWithItsAddressInTextForm) {
    struct Case {
        const char* label;
        std::optional<InternetAddress> address;
        std::optional<std::uint32_t> lifetime;
        std::optional<UpstreamTranslation> upstream;
        MappingEndpoint endpoint;
    };
    // A missing address, lifetime or upstream must stay missing and not turn into an empty text or
    // a zero. The IPv6 row checks that a run of zero groups is shortened, from
    // 2001:db8:0:0:0:0:0:7 to 2001:db8::7.
    const Case cases[] = {
        {"IPv4",
         InternetAddress(203, 0, 113, 7),
         1800,
         std::nullopt,
         {MappingProviderKind::upnp, "203.0.113.7", 40001, 1800, std::nullopt}},
        {"IPv6, compressed",
         parsedAddress("2001:db8:0:0:0:0:0:7"),
         std::nullopt,
         std::nullopt,
         {MappingProviderKind::upnp, "2001:db8::7", 40001, std::nullopt, std::nullopt}},
        {"behind carrier-grade NAT",
         InternetAddress(100, 64, 0, 9),
         600,
         UpstreamTranslation::carrierGradeNAT,
         {MappingProviderKind::upnp, "100.64.0.9", 40001, 600, UpstreamKind::carrierGradeNAT}},
        {"no address reported",
         std::nullopt,
         1800,
         UpstreamTranslation::hiddenByRouter,
         {MappingProviderKind::upnp, std::nullopt, 40001, 1800, UpstreamKind::hiddenByRouter}},
    };
    for (const auto& row : cases) {
        // Only the address, the lifetime and the upstream vary between rows. The domain's port
        // 40000 differs from the external port 40001 on purpose of the check: the endpoint must
        // show 40001.
        const MappingLease lease{.provider = ProviderKind{ProviderKind::UPnP{"urn:wan"}},
                                 .generation = NetworkGeneration(4),
                                 .domain = {parsedAddress("192.168.1.1"), "eth0", parsedAddress("192.168.1.20"),
                                            TransportProtocol::tcp, 40000},
                                 .externalAddress = row.address,
                                 .externalPort = 40001,
                                 .grantedLifetime = row.lifetime,
                                 .observedAt = {},
                                 .upstream = row.upstream};
        EXPECT_EQ(endpointOf(lease), row.endpoint) << row.label;
    }
}

TEST(MappingWireConversions, SummariseAGapWithItsFailuresInOrderAndTheRoutersProduct) {
    struct Case {
        const char* label;
        std::optional<RouterProduct> router;
        std::optional<UpstreamTranslation> upstream;
        std::optional<std::string> routerText;
        std::optional<UpstreamKind> upstreamKind;
    };
    // The router's text joins the parts of the product with a space, and an empty number must not
    // leave a space at the end.
    const Case cases[] = {
        {"a product without a number", RouterProduct{"Acme", "R2", ""}, UpstreamTranslation::privateWAN, "Acme R2",
         UpstreamKind::privateWAN},
        {"no product, no upstream", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& row : cases) {
        // Three providers fail for three different reasons, so a swapped order or a reason paired
        // with the wrong provider would show.
        const GapReport report{{TransportProtocol::udp, 40000, AddressFamily::ipv4, 41000},
                               NetworkGeneration(3),
                               {{{ProviderKind::PCP{2}}, {MappingUnavailability::Unsupported{}}},
                                {{ProviderKind::NATPMP{}}, {MappingUnavailability::Failed{"no answer"}}},
                                {{ProviderKind::UPnP{"urn:wan"}}, {MappingUnavailability::Conflict{}}}},
                               row.upstream,
                               row.router};
        // The report's 41000, its generation 3 and the failure's text "no answer" have no
        // counterpart here. The listener is keyed by the intent's port 40000.
        const GapSummary expected{{MappingTransport::udp, 40000, MappingFamily::ipv4},
                                  {{MappingProviderKind::pcp, UnavailableReason::unsupported},
                                   {MappingProviderKind::natPMP, UnavailableReason::failed},
                                   {MappingProviderKind::upnp, UnavailableReason::conflict}},
                                  row.upstreamKind,
                                  row.routerText};
        EXPECT_EQ(gapSummaryOf(report), expected) << row.label;
    }
}

}  // namespace
}  // namespace vantely

/*
 * Feeds sequences of observations to a MappingStateReducer and checks the state it tells
 * afterwards: each listener's phase, the network condition, the unresolved identities and the
 * recent gaps. Small helpers build the observations around one TCP listener on port 40000, and
 * reducedFrom() applies them in order to a fresh reducer. A phase depends on two things, the last
 * one observed for the listener and whether an identity of that listener is unresolved, and many
 * cases combine the two.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkMapping/MappingStateReducer.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
// Named, not anonymous: the helpers' short names must not meet those of the other test files of the batch.
namespace mapping_state_reducer_tests {

using testing::parsedAddress;
using Phase = ListenerMapping::Phase;
using Observation = MappingObservation;

// The phase cases ask about this listener, and the defaults of the helpers below all lead to it,
// so a case names a port, address or transport only to miss it.
constexpr Listener reducerListener{MappingTransport::tcp, 40000, MappingFamily::ipv4};

MappingIntent reducerIntent(std::uint16_t port = 40000) {
    return MappingIntent{TransportProtocol::tcp, port, AddressFamily::ipv4, std::nullopt};
}

/// The router-side identity of a TCP mapping of `port` for `internalAddress`.
OwnershipDomain reducerDomain(std::uint16_t port = 40000, const char* internalAddress = "192.168.1.20",
                              TransportProtocol transport = TransportProtocol::tcp) {
    return {parsedAddress("192.168.1.1"), "eth0", parsedAddress(internalAddress), transport, port};
}

MappingLease reducerLease() {
    return MappingLease{.provider = ProviderKind{ProviderKind::PCP{2}},
                        .generation = NetworkGeneration(1),
                        .domain = reducerDomain(),
                        .externalAddress = InternetAddress(203, 0, 113, 7),
                        .externalPort = 40001,
                        .grantedLifetime = 1800,
                        .observedAt = {},
                        .upstream = std::nullopt};
}
// What reducerLease() must look like to clients: the PCP version is gone, the address is text, and
// the port 40001 and the lifetime 1800 are carried over.
const MappingEndpoint reducerEndpoint{MappingProviderKind::pcp, "203.0.113.7", 40001, 1800, std::nullopt};

Observation requested(std::uint16_t port = 40000) {
    return {Observation::Requested{reducerIntent(port), NetworkGeneration(1)}};
}
Observation installed() { return {Observation::Installed{reducerIntent(), reducerLease()}}; }
Observation lost() { return {Observation::Lost{reducerIntent(), NetworkGeneration(1)}}; }
Observation unavailable(MappingUnavailability reason) {
    return {Observation::Unavailable{reducerIntent(), std::move(reason), NetworkGeneration(1)}};
}
// Unlike failed(), this reason also says something about the network, so it changes the network
// condition as well as the phase.
Observation noRouter() {
    return unavailable({MappingUnavailability::Ineligible{
        Ineligibility{Ineligibility::NoRouter{NetworkInterface{"eth0", 2, InterfaceKind::wiredEthernet}}}}});
}
Observation failed() { return unavailable({MappingUnavailability::Failed{"refused"}}); }
Observation uncertain(OwnershipDomain domain = reducerDomain()) {
    return {Observation::SideEffectUncertain{std::move(domain)}};
}
Observation pending(OwnershipDomain domain = reducerDomain()) {
    return {Observation::CleanupPending{std::move(domain)}};
}
Observation resolved(OwnershipDomain domain = reducerDomain()) { return {Observation::Resolved{std::move(domain)}}; }

// Expected once a request or an installed mapping has been observed. A loss, a failure or an
// unresolved identity alone leaves the network unknown.
const NetworkCondition eligible{NetworkCondition::Eligible{}};

MappingStateReducer reducedFrom(const std::vector<Observation>& observations) {
    MappingStateReducer reducer;
    for (const auto& observation : observations) reducer.apply(observation);
    return reducer;
}

TEST(MappingStateReducer, TellsEachListenersPhaseAndTheNetworkFromWhatWasObserved) {
    struct Case {
        const char* label;
        std::vector<Observation> observations;
        Phase phase;
        std::optional<NetworkCondition> network;
    };
    // An unresolved identity shows as Fenced only where the phase would otherwise be Requested;
    // Installed, Lost and Unavailable win over it. It must also match the listener's transport,
    // port and family. For example, pending() alone gives Fenced, but for port 40002 it leaves
    // this listener Requested.
    const Case cases[] = {
        {"nothing observed", {}, {Phase::Requested{}}, std::nullopt},
        {"requested", {requested()}, {Phase::Requested{}}, eligible},
        {"installed", {requested(), installed()}, {Phase::Installed{reducerEndpoint}}, eligible},
        {"installed, then lost", {requested(), installed(), lost()}, {Phase::Lost{}}, eligible},
        {"ineligible without a router",
         {noRouter()},
         {Phase::Unavailable{UnavailableReason::ineligible}},
         NetworkCondition{NetworkCondition::Ineligible{IneligibleReason::noRouter}}},
        {"a failure leaves the network as it was",
         {requested(), failed()},
         {Phase::Unavailable{UnavailableReason::failed}},
         eligible},
        {"another listener's request", {requested(40002)}, {Phase::Requested{}}, eligible},
        {"an unresolved identity of the listener", {pending()}, {Phase::Fenced{}}, std::nullopt},
        {"a requested phase stored under an uncertain identity",
         {requested(), uncertain()},
         {Phase::Fenced{}},
         eligible},
        {"fenced, then resolved", {uncertain(), pending(), resolved()}, {Phase::Requested{}}, std::nullopt},
        {"unresolved on another port", {pending(reducerDomain(40002))}, {Phase::Requested{}}, std::nullopt},
        {"unresolved for UDP",
         {pending(reducerDomain(40000, "192.168.1.20", TransportProtocol::udp))},
         {Phase::Requested{}},
         std::nullopt},
        {"unresolved for IPv6", {pending(reducerDomain(40000, "2001:db8::20"))}, {Phase::Requested{}}, std::nullopt},
        {"installed is never fenced", {installed(), pending()}, {Phase::Installed{reducerEndpoint}}, eligible},
        {"lost is never fenced", {lost(), pending()}, {Phase::Lost{}}, std::nullopt},
        {"unavailable is never fenced",
         {failed(), uncertain()},
         {Phase::Unavailable{UnavailableReason::failed}},
         std::nullopt},
    };
    for (const auto& row : cases) {
        const auto reducer = reducedFrom(row.observations);
        EXPECT_EQ(reducer.listenerMapping(reducerListener), (ListenerMapping{reducerListener, row.phase})) << row.label;
        EXPECT_EQ(reducer.network, row.network) << row.label;
    }
}

TEST(MappingStateReducer, CountsAnIdentityOnceWhateverMadeItUnresolved) {
    struct Case {
        const char* label;
        std::vector<Observation> observations;
        std::size_t unresolved;
    };
    // Identities are compared by their whole domain: the default one marked twice counts as 1, and
    // adding the same domain with port 40002 makes 2. Resolving one that was never unresolved does
    // nothing.
    const Case cases[] = {
        {"uncertain, then awaiting removal", {uncertain(), pending()}, 1},
        {"two identities", {uncertain(), pending(reducerDomain(40002))}, 2},
        {"resolved", {uncertain(), pending(), resolved()}, 0},
        {"resolved without being unresolved", {resolved()}, 0},
    };
    for (const auto& row : cases)
        EXPECT_EQ(reducedFrom(row.observations).unresolved.size(), row.unresolved) << row.label;
}

TEST(MappingStateReducer, KeepsTheNewestEightGapsOldestFirst) {
    MappingStateReducer reducer;
    std::vector<GapSummary> kept;
    // Nine gaps go in, for ports 1 to 9, and only the first is pushed out, so ports 2 to 9 are
    // expected in that order. Comparing the lists checks both the limit and the order.
    for (std::uint16_t port = 1; port <= 9; ++port) {
        reducer.apply(
            {Observation::OwnedProviderGap{GapReport{reducerIntent(port), NetworkGeneration(1), {}, {}, {}}}});
        if (port > 1) kept.push_back(GapSummary{{MappingTransport::tcp, port, MappingFamily::ipv4}, {}, {}, {}});
    }
    EXPECT_EQ(reducer.gaps, kept);
}

TEST(MappingStateReducer, ListsTheGivenListenersInTheirOrder) {
    // This listener was never observed, so it must still be listed, as Requested, and stay ahead
    // of the installed one because it was given first.
    const Listener udp{MappingTransport::udp, 40000, MappingFamily::ipv6};
    const auto reducer = reducedFrom({installed()});
    EXPECT_EQ(reducer.listenerMappings({udp, reducerListener}),
              (std::vector<ListenerMapping>{{udp, {Phase::Requested{}}},
                                            {reducerListener, {Phase::Installed{reducerEndpoint}}}}));
    EXPECT_TRUE(reducer.listenerMappings({}).empty());
}

}  // namespace mapping_state_reducer_tests
}  // namespace vantely

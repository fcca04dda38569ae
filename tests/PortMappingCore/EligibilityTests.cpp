/*
 * Checks the path from a snapshot of the network's interfaces, routers and egress to a decision on
 * whether port mapping may go ahead. Snapshots are first tested on their own, for dropping
 * duplicates and for equality, since the policy reads its primary interface and routers from them.
 * A table then runs the policy over snapshots, some with several objections at once, to fix which
 * one is reported. Small builders keep the rows short.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "PortMappingCore/EligibilityPolicy.hpp"

#include "tests/PortMappingCore/AddressTesting.hpp"

namespace vantely {
namespace {

using testing::parsedAddress;

// The second value is the index, which snapshots and the policy use to tell interfaces apart, so
// these fixtures must keep theirs distinct.
const NetworkInterface eth0{"eth0", 4, InterfaceKind::wiredEthernet};
const NetworkInterface eth1{"eth1", 5, InterfaceKind::wiredEthernet};
const NetworkInterface wlan0{"wlan0", 6, InterfaceKind::wifi};
const NetworkInterface tun2{"tun2", 9, InterfaceKind::tunnel};
const NetworkInterface wwan0{"wwan0", 7, InterfaceKind::cellular};


// The default local address suits IPv4 routers on the home network; IPv6 and other networks pass
// their own.
Router router(const char* address, const NetworkInterface& interface, const char* local = "192.168.1.23") {
    return {parsedAddress(address), interface, parsedAddress(local)};
}

Egress through(const NetworkInterface& interface) { return {Egress::Interface{interface}}; }
const Egress noRoute{Egress::NoRoute{}};
const Egress unknown{Egress::Unknown{}};

// The map holds one egress per address family. A family left out has no entry at all, which is not
// the same as noRoute or unknown.
RouteSnapshot satisfied(std::vector<NetworkInterface> interfaces, std::vector<Router> routers,
                        std::map<AddressFamily, Egress> egress) {
    return RouteSnapshot(PathStatus::satisfied, interfaces, routers, std::move(egress));
}

// Wraps a bare reason in the two layers a decision needs, so table rows can name just the reason.
EligibilityDecision refused(Ineligibility::Value reason) {
    return {EligibilityDecision::Ineligible{Ineligibility{std::move(reason)}}};
}

TEST(Router, PrintsItsZoneOnlyWhenLinkLocal) {
    NetworkInterface en0{"en0", 4, InterfaceKind::wifi};
    EXPECT_EQ(router("192.168.1.1", en0).description(), "192.168.1.1 via en0 from 192.168.1.23");
    // A link-local address is ambiguous without its interface, so the zone %en0 is printed after
    // it; the global IPv6 address below goes without.
    EXPECT_EQ(router("fe80::1", en0, "fe80::18c3:2aff:fe11:4b2").description(),
              "fe80::1%en0 via en0 from fe80::18c3:2aff:fe11:4b2");
    EXPECT_EQ(router("2001:db8::1", en0, "2001:db8::2").description(), "2001:db8::1 via en0 from 2001:db8::2");
}

TEST(RouteSnapshot, KeepsTheFirstOfEachIndexAndOfEqualRouters) {
    // en1Same has another name but shares index 4 with en0, so it counts as a duplicate.
    NetworkInterface en0{"en0", 4, InterfaceKind::wifi}, en1Same{"en1", 4, InterfaceKind::wifi},
        en1{"en1", 5, InterfaceKind::wiredEthernet};
    auto first = router("192.168.1.1", en0);
    auto otherLocal = router("192.168.1.1", en0, "192.168.1.24");
    // The last router repeats the first without standing next to it, so removing adjacent repeats
    // would not be enough. otherLocal differs in its local address alone and is kept.
    RouteSnapshot snapshot(PathStatus::satisfied, {en0, en1Same, en1}, {first, first, otherLocal, first}, {});
    EXPECT_EQ(snapshot.interfaces(), (std::vector<NetworkInterface>{en0, en1}));
    EXPECT_EQ(snapshot.routers(), (std::vector<Router>{first, otherLocal}));
    // The primary is the first interface in the list; with no interfaces there is none.
    EXPECT_EQ(snapshot.primaryInterface(), en0);
    EXPECT_FALSE(RouteSnapshot(PathStatus::satisfied, {}, {}, {}).primaryInterface());
}

TEST(RouteSnapshot, EqualSnapshotsHashAlike) {
    using enum AddressFamily;
    auto home = router("192.168.1.1", eth0);
    auto a = satisfied({eth0, eth1}, {home}, {{ipv6, noRoute}, {ipv4, through(eth0)}});
    // Repeated entries and a different order of the egress entries must not show: the repeats are
    // dropped on construction and the map sorts its keys.
    auto b = satisfied({eth0, eth1, eth1}, {home, home}, {{ipv4, through(eth0)}, {ipv6, noRoute}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<RouteSnapshot>{}(a), std::hash<RouteSnapshot>{}(b));
    // Interface order does count, because the first one is the primary.
    EXPECT_NE(a, satisfied({eth1, eth0}, {home}, {{ipv4, through(eth0)}, {ipv6, noRoute}}));
    // Leaving ipv6 out differs from stating that it has no route.
    EXPECT_NE(a, satisfied({eth0, eth1}, {home}, {{ipv4, through(eth0)}}));
}

// One row of the policy table: the label identifies it when the decision is not the expected one.
struct PolicyCase {
    const char* label;
    RouteSnapshot snapshot;
    EligibilityDecision decision;
};

TEST(EligibilityPolicy, GivesTheFirstObjectionOrTheRoutersOfThePrimary) {
    using enum AddressFamily;
    auto homeRouter = router("192.168.1.1", eth0);
    auto homeRouterIPv6 = router("fe80::1", eth0, "fe80::2");
    auto otherRouter = router("10.0.0.1", eth1, "10.0.0.2");
    // Rows with more than one objection fix the order: path status comes before missing
    // interfaces, ipv4 egress before ipv6, and egress before the kind of the primary. An ipv4
    // family with noRoute is no objection, so judging moves on to ipv6. In the row where only the
    // index counts, the egress is called "other" and is of tunnel kind, but its index 4 matches
    // eth0, so it is accepted as the primary. Eligible decisions list the primary's routers in
    // snapshot order and leave out those of other interfaces.
    const PolicyCase cases[] = {
        {"requires a connection, without interfaces",
         RouteSnapshot(PathStatus::requiresConnection, {}, {}, {}),
         refused(Ineligibility::NotSatisfied{PathStatus::requiresConnection})},
        {"unsatisfied", RouteSnapshot(PathStatus::unsatisfied, {eth0}, {homeRouter}, {}),
         refused(Ineligibility::NotSatisfied{PathStatus::unsatisfied})},
        {"no interfaces", satisfied({}, {homeRouter}, {}), refused(Ineligibility::NoNetwork{})},
        {"tunnel primary without egress entries", satisfied({tun2, eth0}, {homeRouter}, {}),
         refused(Ineligibility::TunnelCarriesTraffic{tun2})},
        {"ipv4 through a tunnel", satisfied({eth0}, {homeRouter}, {{ipv4, through(tun2)}}),
         refused(Ineligibility::TunnelCarriesTraffic{tun2})},
        {"ipv4 through another card", satisfied({eth0}, {homeRouter}, {{ipv4, through(eth1)}}),
         refused(Ineligibility::SplitEgress{eth1})},
        {"no ipv4 route, unknown ipv6", satisfied({eth0}, {homeRouter}, {{ipv4, noRoute}, {ipv6, unknown}}),
         refused(Ineligibility::EgressUnknown{ipv6})},
        {"ipv4 judged before ipv6", satisfied({eth0}, {homeRouter}, {{ipv6, through(tun2)}, {ipv4, unknown}}),
         refused(Ineligibility::EgressUnknown{ipv4})},
        {"split ipv6", satisfied({eth0}, {homeRouter}, {{ipv4, through(eth0)}, {ipv6, through(wlan0)}}),
         refused(Ineligibility::SplitEgress{wlan0})},
        {"routers only on another interface", satisfied({eth0, eth1}, {otherRouter}, {{ipv4, through(eth0)}}),
         refused(Ineligibility::NoRouter{eth0})},
        {"cellular primary through itself", satisfied({wwan0}, {router("10.1.1.1", wwan0)}, {{ipv4, through(wwan0)}}),
         refused(Ineligibility::UnsupportedPrimary{wwan0})},
        {"egress judged before the kind", satisfied({wwan0}, {}, {{ipv4, unknown}}),
         refused(Ineligibility::EgressUnknown{ipv4})},
        {"the primary's routers in snapshot order",
         satisfied({eth0, eth1}, {homeRouterIPv6, otherRouter, homeRouter},
                   {{ipv4, through(eth0)}, {ipv6, through(eth0)}}),
         {EligibilityDecision::Eligible{{eth0, {homeRouterIPv6, homeRouter}}}}},
        {"only the egress index counts",
         satisfied({eth0}, {homeRouter},
                   {{ipv4, through({"other", eth0.index, InterfaceKind::tunnel})}, {ipv6, noRoute}}),
         {EligibilityDecision::Eligible{{eth0, {homeRouter}}}}},
        {"no egress entries", satisfied({wlan0}, {router("192.168.1.1", wlan0)}, {}),
         {EligibilityDecision::Eligible{{wlan0, {router("192.168.1.1", wlan0)}}}}},
    };
    EligibilityPolicy policy;
    for (const auto& c : cases) EXPECT_TRUE(policy.evaluate(c.snapshot) == c.decision) << c.label;
}

TEST(EligibilityPolicy, DecisionsHashByCaseAndPayload) {
    // Six entries with NoRouter for eth0 given twice leave 5. NoRouter and UnsupportedPrimary both
    // hold eth0, so the case must count as well as the payload.
    std::unordered_set<EligibilityDecision> decisions{
        refused(Ineligibility::NoRouter{eth0}),     refused(Ineligibility::UnsupportedPrimary{eth0}),
        refused(Ineligibility::NoRouter{eth1}),     refused(Ineligibility::NoRouter{eth0}),
        refused(Ineligibility::LocalNetworkDenied{}), {EligibilityDecision::Eligible{{eth0, {}}}}};
    EXPECT_EQ(decisions.size(), 5u);
    EXPECT_EQ(EligibilityPolicy{}, EligibilityPolicy{});
}

}  // namespace
}  // namespace vantely

/*
 * Checks how GenerationPlanner turns a route snapshot into ordered provider chains, and also
 * covers the ProviderSelection bit set and the FollowEnvironment filter on UPnP gateways. The
 * table cases script the outside answers first, then make a planner, derive an ApprovedView from
 * the snapshot and plan from that view. Results are compared as provider names per family, with
 * the probe count showing what was asked. The separate fixture tests look at contexts, adapter
 * identity, ineligible snapshots and stable address lookups.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "PortMappingProviders/FollowEnvironment.hpp"
#include "PortMappingProviders/GenerationPlanner.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"
#include "tests/PortMappingProviders/PlannerTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using Chains = std::map<AddressFamily, std::vector<std::string>>;

const Ineligibility plannerNoNetwork{Ineligibility::NoNetwork{}};
const Ineligibility plannerLocalNetworkDenied{Ineligibility::LocalNetworkDenied{}};
const ProbeAnswer plannerNoAnswer{ProbeAnswer::NoAnswer{}};
const ProbeAnswer plannerNATPMPAnswered{ProbeAnswer::Answered{WireProtocol::natPMP(), parsedAddress("203.0.113.7")}};

struct PlannerCase {
    const char* label;
    ProviderSelection selection;
    // Order matters: the first IPv4 router is the one planned, and the test compares the IPv4
    // context with routers.front(), so an IPv4 router goes first in a row that plans IPv4.
    std::vector<Router> routers;
    /// Scripts the outside functions.
    std::function<void(PlannerScript&)> script;
    // A family with nothing to try is left out rather than given an empty list.
    Chains chains;
    std::optional<Ineligibility> ineligibility;
    // Expected calls of the probe function, one per router asked, whether or not it answered.
    int probes;
};

void plannerBothAnswerPCP(PlannerScript& script) {
    script.answer(plannerIPv4Router, plannerAnswered(), plannerNoAnswer);
    script.answer(plannerIPv6Router, plannerAnswered());
}

const Router plannerSecondIPv4Router = plannerRouter("192.168.1.2", "192.168.1.21");

// The probe counts show the order of the planner's checks: with PCP unselected or no interface
// object the count is 0, and an IPv6 router without a stable address is skipped, leaving 1 of 2.
// Within a chain the expected order is PCP, UPnP, system, and IPv6 gets at most PCP.
const std::vector<PlannerCase> plannerCases = {
    {"all selected on a dual-stack network whose router answered PCP",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     plannerBothAnswerPCP,
     {{AddressFamily::ipv4, {"pcp", "upnp", "system"}}, {AddressFamily::ipv6, {"pcp"}}},
     std::nullopt,
     2},
    {"PCP alone",
     ProviderSelection::pcp,
     {plannerIPv4Router, plannerIPv6Router},
     plannerBothAnswerPCP,
     {{AddressFamily::ipv4, {"pcp"}}, {AddressFamily::ipv6, {"pcp"}}},
     std::nullopt,
     2},
    {"UPnP and system: no probe, and IPv6 has nothing to try",
     ProviderSelection{ProviderSelection::upnp, ProviderSelection::system},
     {plannerIPv4Router, plannerIPv6Router},
     plannerBothAnswerPCP,
     {{AddressFamily::ipv4, {"upnp", "system"}}},
     std::nullopt,
     0},
    {"no PCP answer but NAT-PMP answered",
     ProviderSelection::all,
     {plannerIPv4Router},
     [](PlannerScript& script) { script.answer(plannerIPv4Router, plannerNoAnswer, plannerNATPMPAnswered); },
     {{AddressFamily::ipv4, {"pcp", "upnp", "system"}}},
     std::nullopt,
     1},
    {"neither answered",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     [](PlannerScript& script) {
         // No answer on both protocols drops PCP from the IPv4 chain; IPv6 has no other provider,
         // so its entry vanishes altogether.
         script.answer(plannerIPv4Router, plannerNoAnswer, plannerNoAnswer);
         script.answer(plannerIPv6Router, plannerNoAnswer);
     },
     {{AddressFamily::ipv4, {"upnp", "system"}}},
     std::nullopt,
     2},
    {"NAT-PMP denied though PCP answered",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     [](PlannerScript& script) {
         // One denial is enough to empty the whole plan, even the IPv6 chain whose router
         // answered. The count stays 2, so both probes are made.
         script.answer(plannerIPv4Router, plannerAnswered(), plannerDenied());
         script.answer(plannerIPv6Router, plannerAnswered());
     },
     {},
     plannerLocalNetworkDenied,
     2},
    {"PCP denied on IPv6 while IPv4 planned",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     [](PlannerScript& script) {
         script.answer(plannerIPv4Router, plannerAnswered(), plannerNoAnswer);
         script.answer(plannerIPv6Router, plannerDenied());
     },
     {},
     plannerLocalNetworkDenied,
     2},
    {"a probe that gives nothing (cancelled) leaves PCP out",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     [](PlannerScript&) {},
     {{AddressFamily::ipv4, {"upnp", "system"}}},
     std::nullopt,
     2},
    {"no interface object",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     [](PlannerScript& script) {
         plannerBothAnswerPCP(script);
         // Answers are scripted too, so the empty plan and the count of 0 show that the interface
         // is looked up before a probe is made.
         script.systemInterface.reset();
     },
     {},
     plannerNoNetwork,
     0},
    {"an IPv6 router without a stable address",
     ProviderSelection::all,
     {plannerIPv4Router, plannerIPv6Router},
     [](PlannerScript& script) {
         plannerBothAnswerPCP(script);
         // Without a stable address there is no client address for an IPv6 context, so its router
         // is not probed although it would answer.
         script.stableIPv6.reset();
     },
     {{AddressFamily::ipv4, {"pcp", "upnp", "system"}}},
     std::nullopt,
     1},
    {"two IPv4 routers: the first is used",
     ProviderSelection::all,
     {plannerSecondIPv4Router, plannerIPv4Router},
     [](PlannerScript& script) { script.answer(plannerSecondIPv4Router, plannerAnswered(), plannerNoAnswer); },
     {{AddressFamily::ipv4, {"pcp", "upnp", "system"}}},
     std::nullopt,
     1},
    {"an IPv6 router alone: no UPnP or system chain",
     ProviderSelection::all,
     {plannerIPv6Router},
     [](PlannerScript& script) { script.answer(plannerIPv6Router, plannerAnswered()); },
     {{AddressFamily::ipv6, {"pcp"}}},
     std::nullopt,
     1},
};

// Also used by TEST_F tests, which have no parameter and so must not call GetParam.
class PlannerTest : public ::testing::TestWithParam<PlannerCase> {
protected:
    // An unselected provider stays null or empty, which is how the planner learns the selection.
    // The UPnP factory points into providers_, so a planner must not outlive the fixture.
    GenerationPlanner planner(ProviderSelection selection) {
        GenerationPlanner made{scriptedProbe(script_),
                               scriptedStableIPv6(script_),
                               scriptedSystemInterface(script_),
                               nullptr,
                               {},
                               nullptr};
        if (selection.contains(ProviderSelection::pcp)) made.pcp = providers_.pcp;
        if (selection.contains(ProviderSelection::upnp)) made.upnp = providers_.upnpFactory();
        if (selection.contains(ProviderSelection::system)) made.system = providers_.system;
        return made;
    }
    GenerationPlan plan(const GenerationPlanner& planner, const ApprovedView& view, std::uint64_t generation) {
        return awaitOn(peer_.executor(), planner.plan(view, NetworkGeneration(generation)));
    }
    Chains chainsOf(const GenerationPlan& plan) const {
        Chains chains;
        // A family with an empty provider list leaves no key here, as operator[] runs only in the
        // inner loop. The size comparison in the table test would still catch an empty list that
        // has no context.
        for (const auto& [family, chain] : plan.providers)
            for (const auto& provider : chain) chains[family].push_back(providers_.nameOf(provider));
        return chains;
    }

    PeerThread peer_;
    std::shared_ptr<PlannerScript> script_ = std::make_shared<PlannerScript>();
    PlannerProviders providers_;
};

TEST_P(PlannerTest, PlansTheChainsOfEachFamily) {
    const auto& row = GetParam();
    row.script(*script_);
    const auto made = planner(row.selection);
    const auto view = made.approvedView(plannerSnapshot(row.routers));
    const auto planned = plan(made, view, 7);

    EXPECT_EQ(chainsOf(planned), row.chains);
    EXPECT_EQ(planned.ineligibility, row.ineligibility);
    EXPECT_EQ(script_->probes.load(), row.probes);
    EXPECT_EQ(planned.generation, NetworkGeneration(7));
    for (const auto& [family, context] : planned.contexts) {
        EXPECT_EQ(context.generation, NetworkGeneration(7));
        EXPECT_EQ(context.clientAddress.family(), family);
        EXPECT_EQ(context.systemInterface, plannerSystemEth0);
    }
    EXPECT_EQ(planned.contexts.size(), planned.providers.size());
    if (planned.contexts.count(AddressFamily::ipv4)) {
        EXPECT_EQ(planned.contexts.at(AddressFamily::ipv4).router, row.routers.front());
    }
}

// GoogleTest accepts letters, digits and underscores in a parameter name, so the label keeps its
// alphanumerics: "PCP alone" becomes PCPalone. Two labels must still differ after that, since
// duplicate names are refused.
INSTANTIATE_TEST_SUITE_P(Cases, PlannerTest, ::testing::ValuesIn(plannerCases), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.label; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
});

TEST_F(PlannerTest, ContextsNameTheRouterTheInterfaceAndTheClientAddress) {
    plannerBothAnswerPCP(*script_);
    const auto made = planner(ProviderSelection::all);
    const auto planned = plan(made, made.approvedView(plannerDualStack()), 3);
    ASSERT_EQ(planned.contexts.size(), 2u);
    const auto& ipv4 = planned.contexts.at(AddressFamily::ipv4);
    EXPECT_EQ(ipv4.fingerprint.value, "192.168.1.1|eth0|192.168.1.20");
    EXPECT_EQ(ipv4.clientAddress, parsedAddress("192.168.1.20"));
    const auto& ipv6 = planned.contexts.at(AddressFamily::ipv6);
    // The last part is the stable address, not fe80::20, which is the local address stored in the
    // router entry.
    EXPECT_EQ(ipv6.fingerprint.value, "fe80::1|eth0|2001:db8::20");
    EXPECT_EQ(ipv6.router, plannerIPv6Router);
    EXPECT_EQ(ipv6.clientAddress, plannerStableIPv6);
}

TEST_F(PlannerTest, EveryPlanHasANewUPnPAdapterAndTheSameSharedProviders) {
    plannerBothAnswerPCP(*script_);
    const auto made = planner(ProviderSelection::all);
    const auto view = made.approvedView(plannerDualStack());
    // Both plans stay alive to the end, so the second adapter cannot reuse the address of the
    // first and make the pointer comparison meaningless.
    const auto first = plan(made, view, 1);
    const auto second = plan(made, view, 2);
    const auto& firstChain = first.providers.at(AddressFamily::ipv4);
    const auto& secondChain = second.providers.at(AddressFamily::ipv4);
    EXPECT_EQ(firstChain.at(0), secondChain.at(0));
    EXPECT_NE(firstChain.at(1), secondChain.at(1));
    EXPECT_EQ(firstChain.at(2), secondChain.at(2));
    // Two plans mean two factory calls, both for the IPv4 router; the IPv6 router causes none.
    EXPECT_EQ(*providers_.upnpMadeFor, (std::vector<Router>{plannerIPv4Router, plannerIPv4Router}));
}

TEST_F(PlannerTest, AnIneligibleSnapshotGivesOnlyItsReasonAndAPlanWithIt) {
    const auto made = planner(ProviderSelection::all);
    // Interface and routers are present here, so the empty view below follows from the path status
    // and not from their absence.
    const RouteSnapshot unsatisfied(PathStatus::unsatisfied, {plannerEth0}, {plannerIPv4Router, plannerIPv6Router}, {});
    const auto view = made.approvedView(unsatisfied);
    const Ineligibility reason{Ineligibility::NotSatisfied{PathStatus::unsatisfied}};
    EXPECT_EQ(view, (ApprovedView{std::nullopt, std::nullopt, std::nullopt, std::nullopt, reason}));
    EXPECT_EQ(script_->stableLookups.load(), 0);
    const auto planned = plan(made, view, 4);
    EXPECT_TRUE(planned.contexts.empty());
    EXPECT_TRUE(planned.providers.empty());
    EXPECT_EQ(planned.ineligibility, reason);
    EXPECT_EQ(planned.generation, NetworkGeneration(4));
}

TEST_F(PlannerTest, TheStableAddressIsLookedForOnlyWithAnIPv6Router) {
    const auto made = planner(ProviderSelection::all);
    EXPECT_EQ(made.approvedView(plannerSnapshot({plannerIPv4Router})),
              (ApprovedView{plannerEth0, plannerIPv4Router, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(script_->stableLookups.load(), 0);
    // IPv6 stands first in this list, yet each router lands in its own family's field. The counter
    // goes from 0 to 1, so this view costs one lookup.
    EXPECT_EQ(made.approvedView(plannerSnapshot({plannerIPv6Router, plannerIPv4Router})),
              (ApprovedView{plannerEth0, plannerIPv4Router, plannerIPv6Router, plannerStableIPv6, std::nullopt}));
    EXPECT_EQ(script_->stableLookups.load(), 1);
}

// The expectations pin the bits: pcp is 1, upnp 2 and system 4, giving 7 for all. Thus all without
// system is 7 - 4 = 3, and pcp ^ all is 1 ^ 7 = 6.
TEST(ProviderSelection, IsAnOptionSetOverItsRawValue) {
    EXPECT_EQ(ProviderSelection::all.rawValue, 7);
    EXPECT_EQ((ProviderSelection{ProviderSelection::pcp, ProviderSelection::upnp, ProviderSelection::system}),
              ProviderSelection::all);
    EXPECT_TRUE(ProviderSelection{}.isEmpty());
    EXPECT_EQ(ProviderSelection(std::int64_t{3}), (ProviderSelection{ProviderSelection::pcp, ProviderSelection::upnp}));
    EXPECT_EQ(ProviderSelection::all - ProviderSelection::system, ProviderSelection(std::int64_t{3}));
    EXPECT_EQ(ProviderSelection::all & ProviderSelection::upnp, ProviderSelection::upnp);
    EXPECT_EQ(ProviderSelection::pcp ^ ProviderSelection::all, ProviderSelection(std::int64_t{6}));
    EXPECT_TRUE(ProviderSelection::upnp.isSubset(ProviderSelection::all));
    EXPECT_TRUE(ProviderSelection::upnp.isDisjoint(ProviderSelection::pcp));
    // Goes from 1 to 5 with system added, then to 4 once pcp is removed.
    auto selection = ProviderSelection::pcp;
    selection.insert(ProviderSelection::system);
    selection.remove(ProviderSelection::pcp);
    EXPECT_EQ(selection, ProviderSelection::system);
    EXPECT_EQ(std::hash<ProviderSelection>{}(selection), std::hash<ProviderSelection>{}(ProviderSelection::system));
}

TEST(PlannerUPnPDiscovery, KeepsOnlyAGatewayThatIsTheRouterItself) {
    struct Row {
        const char* label;
        const char* control;
        bool kept;
    };
    for (const auto& row : {Row{"the router", "192.168.1.1", true}, Row{"another host", "192.168.1.9", false}}) {
        SCOPED_TRACE(row.label);
        const auto discover = FollowEnvironment::routerItself(
            [control =
                 parsedAddress(row.control)](Router) -> runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> {
                co_return UPnPMapperFunctions{
                    .map = {},
                    .renew = {},
                    .check = {},
                    .remove = {},
                    .status = {},
                    .withLease = {},
                    .identity = IGDIdentity{"uuid:gateway", *HTTPEndpoint::make(control, 5000, "/ctl"),
                                            UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 1), 4},
                    .internalClient = parsedAddress("192.168.1.20"),
                    .product = RouterProduct{}};
            });
        // The coroutine reads control from the closure inside discover, which therefore has to
        // stay alive while runToEnd drives it.
        const auto found = runToEnd(discover(plannerIPv4Router));
        EXPECT_EQ(found.has_value(), row.kept);
    }
}

}  // namespace
}  // namespace vantely::testing

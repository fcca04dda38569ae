/*
 * Turns a route snapshot into a view holding at most one router per address family, and a view
 * into the provider chains to try for each family. approvedView applies the eligibility policy;
 * plan resolves the system interface, runs planFamily for each usable family in a task of its own
 * and merges what the tasks left in a shared vector. The merge starts only after the started tasks
 * have been joined. A local network denial in one family overrides whatever the other found.
 */
#include "PortMappingProviders/GenerationPlanner.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingCore/EligibilityPolicy.hpp"

namespace vantely {

namespace {

/// What the planner found for one address family.
struct PlannerFamilyPlan {
    // A family whose chain stayed empty is skipped when the plan is merged, so it gets neither a
    // context nor providers.
    struct Planned {
        ProviderContext context;
        /// May be empty.
        std::vector<std::shared_ptr<MappingProvider>> chain;
    };
    // Kept apart from an empty chain because it empties the whole plan, not just this family's
    // part.
    struct LocalNetworkDenied {};
    // The initial value of a slot. It stays when the family had no router or no client address,
    // since no task is started then.
    struct None {};
    std::variant<Planned, LocalNetworkDenied, None> value = None{};
};

// Other probe failures do not count here; they merely leave the router without an answer.
bool plannerFailedDenied(const ProbeAnswer& answer) {
    const auto* failed = std::get_if<ProbeAnswer::Failed>(&answer.value);
    return failed && failed->error.kind == PCPClientErrorCase::localNetworkDenied;
}

bool plannerAnswered(const ProbeAnswer& answer) { return std::holds_alternative<ProbeAnswer::Answered>(answer.value); }

GenerationPlan plannerEmptyPlan(NetworkGeneration generation, Ineligibility reason) {
    return GenerationPlan{generation, {}, {}, std::move(reason)};
}

ProviderContext plannerContext(NetworkGeneration generation, const Router& router, const InternetAddress& client,
                               const NWInterface& interface) {
    NetworkFingerprint fingerprint{router.address.description() + "|" + router.interface.name + "|" +
                                   client.description()};
    return ProviderContext{generation, std::move(fingerprint), router, client, interface};
}

/// One family's plan; the IPv4 family alone may hold UPnP and the system provider.
runtime::asio::awaitable<PlannerFamilyPlan> planFamily(GenerationPlanner planner, Router router, InternetAddress client,
                                                       NWInterface interface, NetworkGeneration generation) {
    PlannerFamilyPlan::Planned planned{plannerContext(generation, router, client, interface), {}};
    if (planner.pcp) {
        auto probing = planner.probe(router, client, interface);
        const std::optional<RouterCapability> capability = co_await std::move(probing);
        // Tested before the answers, so a denied PCP probe decides even if NAT-PMP answered.
        if (capability && deniesLocalNetwork(*capability))
            co_return PlannerFamilyPlan{PlannerFamilyPlan::LocalNetworkDenied{}};
        // Without an answer PCP is left out and planning goes on: an IPv4 family may still get the
        // providers below, an IPv6 family ends with an empty chain.
        if (capability && answeredEither(*capability)) planned.chain.push_back(planner.pcp);
    }
    const bool ipv4 = router.address.family() == AddressFamily::ipv4;
    // UPnP IGD maps IPv4 only.
    if (planner.upnp && ipv4) planned.chain.push_back(planner.upnp(router));
    if (planner.system && ipv4) planned.chain.push_back(planner.system);
    co_return PlannerFamilyPlan{std::move(planned)};
}

}  // namespace

bool deniesLocalNetwork(const RouterCapability& capability) {
    // natPMP is optional; when absent, the PCP answer alone decides.
    return plannerFailedDenied(capability.pcp) || (capability.natPMP && plannerFailedDenied(*capability.natPMP));
}

bool answeredEither(const RouterCapability& capability) {
    return plannerAnswered(capability.pcp) || (capability.natPMP && plannerAnswered(*capability.natPMP));
}

ApprovedView GenerationPlanner::approvedView(const RouteSnapshot& snapshot) const {
    const auto decision = EligibilityPolicy{}.evaluate(snapshot);
    if (const auto* ineligible = std::get_if<EligibilityDecision::Ineligible>(&decision.value))
        return ApprovedView{std::nullopt, std::nullopt, std::nullopt, std::nullopt, ineligible->reason};
    const auto& eligible = std::get<EligibilityDecision::Eligible>(decision.value).eligible;
    ApprovedView view{eligible.interface, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (const auto& router : eligible.routers) {
        // A reference to the view's own slot, so the assignment below fills the view. The first
        // router of a family wins, which makes the policy's order matter.
        auto& slot = router.address.family() == AddressFamily::ipv4 ? view.ipv4Router : view.ipv6Router;
        if (!slot) slot = router;
    }
    if (view.ipv6Router) view.stableIPv6 = stableIPv6(eligible.interface.name);
    return view;
}

runtime::asio::awaitable<GenerationPlan> GenerationPlanner::plan(ApprovedView view,
                                                                 NetworkGeneration generation) const {
    const Ineligibility noNetwork{Ineligibility::NoNetwork{}};
    // The view's own reason is preferred; NoNetwork stands in when it carries none.
    if (!view.interface) co_return plannerEmptyPlan(generation, view.ineligibility.value_or(noNetwork));
    // A cancelled caller still gets its plan, made with whatever the
    // functions answer once cancelled; dropping it is the caller's business.
    const bool throwsIfCancelled = co_await runtime::asio::this_coro::throw_if_cancelled();
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    auto finding = systemInterface(*view.interface);
    const std::optional<NWInterface> interface = co_await std::move(finding);
    if (!interface) {
        // The setting belongs to the whole coroutine chain, not to this function, so it must be
        // put back before each return that follows the change.
        co_await runtime::asio::this_coro::throw_if_cancelled(throwsIfCancelled);
        co_return plannerEmptyPlan(generation, view.ineligibility.value_or(noNetwork));
    }

    // Both families plan at once, so a plan costs one probe time; each task
    // keeps its own copies.
    auto executor = co_await runtime::asio::this_coro::executor;
    // Slot 0 is IPv4 and slot 1 is IPv6. Each task writes only its own slot and shares ownership
    // of the vector.
    auto results = std::make_shared<std::vector<PlannerFamilyPlan>>(2);
    std::vector<runtime::Task<void>> families;
    const auto startFamily = [&](std::size_t index, std::optional<Router> router,
                                 std::optional<InternetAddress> client) {
        if (!router || !client) return;
        families.push_back(runtime::spawn(executor,
                                          [planner = *this, router = *router, client = *client, interface = *interface,
                                           generation, results, index]() -> runtime::asio::awaitable<void> {
                                              auto planning =
                                                  planFamily(planner, router, client, interface, generation);
                                              (*results)[index] = co_await std::move(planning);
                                          }));
    };
    // IPv4 uses the router's local address as client. IPv6 needs the stable address, so a router
    // without one leaves that family unplanned.
    startFamily(0, view.ipv4Router, view.ipv4Router ? std::optional(view.ipv4Router->localAddress) : std::nullopt);
    startFamily(1, view.ipv6Router, view.stableIPv6);
    // Joining must hold out against cancellation, because the slots are read right after.
    for (const auto& family : families) {
        auto joining = runtime::joinPastCancellation(family);
        co_await std::move(joining);
    }
    co_await runtime::asio::this_coro::throw_if_cancelled(throwsIfCancelled);

    GenerationPlan plan{generation, {}, {}, std::nullopt};
    // A pass of its own before merging, so that a denial in slot 1 also discards what slot 0
    // found.
    for (auto& result : *results) {
        if (std::holds_alternative<PlannerFamilyPlan::LocalNetworkDenied>(result.value))
            co_return plannerEmptyPlan(generation, Ineligibility{Ineligibility::LocalNetworkDenied{}});
    }
    for (auto& result : *results) {
        auto* planned = std::get_if<PlannerFamilyPlan::Planned>(&result.value);
        if (!planned || planned->chain.empty()) continue;
        // Read before the context is moved from on the next line.
        const auto family = planned->context.clientAddress.family();
        plan.contexts.insert_or_assign(family, std::move(planned->context));
        plan.providers.insert_or_assign(family, std::move(planned->chain));
    }
    // An eligible view has no reason to give, so a network where no provider fits yields an empty
    // plan without one.
    if (plan.contexts.empty()) plan.ineligibility = view.ineligibility;
    co_return plan;
}

}  // namespace vantely

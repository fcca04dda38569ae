#include "PortMappingCore/EligibilityPolicy.hpp"

namespace vantely {
namespace {

EligibilityDecision ineligible(Ineligibility::Value reason) {
    return {EligibilityDecision::Ineligible{Ineligibility{std::move(reason)}}};
}

/// The objection to one family's egress, if any: only the index tells
/// interfaces apart, since a reader may name or classify one link twice.
std::optional<Ineligibility::Value> egressObjection(AddressFamily family, const Egress& egress,
                                                     const NetworkInterface& primary) {
    if (std::holds_alternative<Egress::Unknown>(egress.value)) return Ineligibility::EgressUnknown{family};
    const auto* through = std::get_if<Egress::Interface>(&egress.value);
    if (!through || through->interface.index == primary.index) return std::nullopt;
    if (through->interface.kind == InterfaceKind::tunnel)
        return Ineligibility::TunnelCarriesTraffic{through->interface};
    return Ineligibility::SplitEgress{through->interface};
}

}  // namespace

EligibilityDecision EligibilityPolicy::evaluate(const RouteSnapshot& snapshot) const {
    if (snapshot.status() != PathStatus::satisfied) return ineligible(Ineligibility::NotSatisfied{snapshot.status()});
    auto primary = snapshot.primaryInterface();
    if (!primary) return ineligible(Ineligibility::NoNetwork{});
    if (primary->kind == InterfaceKind::tunnel) return ineligible(Ineligibility::TunnelCarriesTraffic{*primary});
    // The map holds ipv4 before ipv6, the order in which they are judged.
    for (const auto& [family, egress] : snapshot.internetEgress())
        if (auto objection = egressObjection(family, egress, *primary)) return ineligible(std::move(*objection));
    if (!isPhysicalLAN(primary->kind)) return ineligible(Ineligibility::UnsupportedPrimary{*primary});
    EligibleInterface eligible{*primary, {}};
    for (const auto& router : snapshot.routers())
        if (router.interface.index == primary->index) eligible.routers.push_back(router);
    if (eligible.routers.empty()) return ineligible(Ineligibility::NoRouter{*primary});
    return {EligibilityDecision::Eligible{std::move(eligible)}};
}

}  // namespace vantely

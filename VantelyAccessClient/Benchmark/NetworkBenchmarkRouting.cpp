/*
 * Reduces a finished test to a single routing label by trying rules in a fixed order, the first
 * match winning. Signs of a VPN or tunnel at either end come first and need just one snapshot,
 * whereas the loopback and physical labels need all four to agree.
 */
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkRouting.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"

namespace vantely {

NetworkBenchmarkRouting observedRouting(const NetworkBenchmarkResult& result) {
    if (result.path() == NetworkBenchmarkPath::relay) return NetworkBenchmarkRouting::relay;
    // Pointers to the result's own optionals, so no snapshot is copied; they are used only within
    // this call.
    const std::array<const std::optional<NetworkBenchmarkSnapshot>*, 4> snapshots{
        &result.localBefore, &result.localAfter, &result.remoteBefore, &result.remoteAfter};
    auto any = [&](auto holds) {
        return std::any_of(snapshots.begin(), snapshots.end(),
                           [&](const auto* snapshot) { return snapshot->has_value() && holds(**snapshot); });
    };
    auto all = [&](auto holds) {
        return std::all_of(snapshots.begin(), snapshots.end(),
                           [&](const auto* snapshot) { return snapshot->has_value() && holds(**snapshot); });
    };
    // The order decides mixed cases: a VPN route beside a tunnel interface gives
    // `vpnRouteObserved`, and four loopback routes with one tunnel interface give
    // `tunnelInterfacePresent`.
    if (any([](const NetworkBenchmarkSnapshot& s) { return s.route == PeerRouteKind::vpn; }))
        return NetworkBenchmarkRouting::vpnRouteObserved;
    if (any([](const NetworkBenchmarkSnapshot& s) { return s.tunnelInterfacePresent == true; }))
        return NetworkBenchmarkRouting::tunnelInterfacePresent;
    if (all([](const NetworkBenchmarkSnapshot& s) { return s.route == PeerRouteKind::loopback; }))
        return NetworkBenchmarkRouting::loopback;
    if (all([](const NetworkBenchmarkSnapshot& s) {
            return s.route == PeerRouteKind::physical && s.tunnelInterfacePresent == false;
        }))
        return NetworkBenchmarkRouting::physicalRoutesObserved;
    // Mixed evidence ends here, such as three loopback snapshots and one physical with no tunnel
    // interface reported.
    return NetworkBenchmarkRouting::unknown;
}

}  // namespace vantely

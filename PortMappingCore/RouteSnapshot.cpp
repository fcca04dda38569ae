/*
 * Builds a snapshot from the readers' lists, dropping repeats while keeping their order, and
 * hashes it from the same four parts that equality compares.
 */
#include "PortMappingCore/RouteSnapshot.hpp"

#include <algorithm>

namespace vantely {

RouteSnapshot::RouteSnapshot(PathStatus status, const std::vector<NetworkInterface>& interfaces,
                             const std::vector<Router>& routers, std::map<AddressFamily, Egress> internetEgress)
    : status_(status), internetEgress_(std::move(internetEgress)) {
    for (const auto& interface : interfaces) {
        // Only the index decides: a later entry with a kept index is dropped even if its name or
        // kind differs. Routers are compared whole, so one address reached through two interfaces
        // stays twice.
        bool seen = std::any_of(interfaces_.begin(), interfaces_.end(),
                                [&](const NetworkInterface& kept) { return kept.index == interface.index; });
        if (!seen) interfaces_.push_back(interface);
    }
    for (const auto& router : routers)
        if (std::find(routers_.begin(), routers_.end(), router) == routers_.end()) routers_.push_back(router);
}

std::optional<NetworkInterface> RouteSnapshot::primaryInterface() const {
    // Calling front() on an empty vector is undefined, so this check must come first.
    if (interfaces_.empty()) return std::nullopt;
    return interfaces_.front();
}

}  // namespace vantely

std::size_t std::hash<vantely::RouteSnapshot>::operator()(const vantely::RouteSnapshot& snapshot) const noexcept {
    // The table is kept in family order, so equal tables feed alike.
    std::size_t egress = 0;
    for (const auto& [family, route] : snapshot.internetEgress())
        egress = vantely::hashCombine(egress, vantely::hashValues(family, route));
    return vantely::hashValues(snapshot.status(), vantely::hashRange(snapshot.interfaces()),
                               vantely::hashRange(snapshot.routers()), egress);
}

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "PortMappingCore/AddressFamily.hpp"
#include "PortMappingCore/Egress.hpp"
#include "PortMappingCore/PathStatus.hpp"
#include "PortMappingCore/Router.hpp"

// One settled view of this host's routing state: the path's status, its
// interfaces in order of preference, the default routers on them, and where
// Internet traffic of each family leaves. The readers make it; the
// eligibility policy judges it.

namespace vantely {

class RouteSnapshot {
public:
    /// Keeps the first interface of each index and the first of equal
    /// routers, in the order given; nothing is sorted.
    RouteSnapshot(PathStatus status, const std::vector<NetworkInterface>& interfaces,
                  const std::vector<Router>& routers, std::map<AddressFamily, Egress> internetEgress);

    PathStatus status() const { return status_; }
    const std::vector<NetworkInterface>& interfaces() const { return interfaces_; }
    const std::vector<Router>& routers() const { return routers_; }
    /// A family may be absent.
    const std::map<AddressFamily, Egress>& internetEgress() const { return internetEgress_; }
    /// The first interface, the one the system prefers.
    std::optional<NetworkInterface> primaryInterface() const;

    friend bool operator==(const RouteSnapshot&, const RouteSnapshot&) = default;

private:
    PathStatus status_;
    std::vector<NetworkInterface> interfaces_;
    std::vector<Router> routers_;
    std::map<AddressFamily, Egress> internetEgress_;
};

}  // namespace vantely

template <>
struct std::hash<vantely::RouteSnapshot> {
    std::size_t operator()(const vantely::RouteSnapshot& snapshot) const noexcept;
};

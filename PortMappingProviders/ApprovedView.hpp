#pragma once

#include <functional>
#include <optional>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/Ineligibility.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkInterface.hpp"
#include "PortMappingCore/Router.hpp"

namespace vantely {

/// What a route snapshot means for port mapping: either ineligible (only
/// `ineligibility`), or the eligible interface with its first router of each
/// family and its stable IPv6 address as found. Plans are made from views, so
/// a snapshot that leaves the view as it was plans nothing.
struct ApprovedView {
    /// Absent exactly when the network is ineligible.
    std::optional<NetworkInterface> interface;
    std::optional<Router> ipv4Router;
    std::optional<Router> ipv6Router;
    /// Only looked for when there is an IPv6 router.
    std::optional<InternetAddress> stableIPv6;
    std::optional<Ineligibility> ineligibility;

    friend bool operator==(const ApprovedView&, const ApprovedView&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::ApprovedView> {
    std::size_t operator()(const vantely::ApprovedView& view) const noexcept {
        return vantely::hashValues(view.interface, view.ipv4Router, view.ipv6Router, view.stableIPv6,
                                   view.ineligibility);
    }
};

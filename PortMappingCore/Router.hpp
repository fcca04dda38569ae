#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <tuple>

#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkInterface.hpp"

namespace vantely {

/// A default router as seen from one interface: what a PCP, NAT-PMP or UPnP
/// client is built for.
struct Router {
    InternetAddress address;
    /// The interface through which the router is reached.
    NetworkInterface interface;
    /// This host's own address towards the router.
    InternetAddress localAddress;

    /// "192.168.1.1 via eth0 from 192.168.1.23"; a link-local router carries
    /// its zone: "fe80::1%eth0 via eth0 from fe80::18c3:2aff:fe11:4b2".
    std::string description() const;

    friend bool operator==(const Router&, const Router&) = default;
    auto fields() const { return std::tie(address, interface, localAddress); }
};

std::ostream& operator<<(std::ostream& out, const Router& router);

}  // namespace vantely

template <>
struct std::hash<vantely::Router> {
    std::size_t operator()(const vantely::Router& router) const noexcept { return vantely::hashFields(router); }
};

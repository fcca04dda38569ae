#pragma once

#include <functional>
#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "PortMappingCore/Router.hpp"
#include "UPnPCore/RaisedError.hpp"
#include "UPnPProvider/ApprovedLink.hpp"

// Approves the default router's link for UPnP, once per network generation:
// IPv4 on a Wi-Fi or wired Ethernet interface that still carries the local
// address, a prefix no wider than /8, the router on it and not this host.
// After a refusal nothing UPnP is sent on that network.

namespace vantely {

class RouteSnapshotReader;

struct LinkApprovalError {
    VANTELY_NESTED_ENUM(Kind, notIPv4, unsupportedInterface, interfaceGone, routerOffLink, subnetTooWide)

    Kind kind = Kind::notIPv4;
    /// `unsupportedInterface`: the interface's kind (else its first case).
    InterfaceKind interfaceKind{};
    /// `subnetTooWide`: the prefix found.
    std::optional<AddressPrefix> prefix;

    bool operator==(const LinkApprovalError&) const = default;
};

using LinkApprovalFailure = Raised<LinkApprovalError>;

/// What approval reads of the system.
struct LinkReaders {
    /// The on-link prefix of an address as configured on the named interface.
    std::function<std::optional<AddressPrefix>(const InternetAddress&, const NetworkInterface&)> prefix;
    /// The system's handle of an interface with that index and name now.
    std::function<runtime::asio::awaitable<std::optional<NWInterface>>(const NetworkInterface&)> systemInterface;

    /// The interface addresses and links of this host (its network namespace).
    static LinkReaders system(RouteSnapshotReader routes);
};

class LinkApproval {
public:
    /// Throws LinkApprovalFailure; the first failing check decides.
    static runtime::asio::awaitable<ApprovedLink> approve(Router router, LinkReaders readers);
};

}  // namespace vantely

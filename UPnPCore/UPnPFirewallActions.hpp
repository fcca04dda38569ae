#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/TransportProtocol.hpp"
#include "UPnPCore/UPnPAction.hpp"

// The actions of the WANIPv6FirewallControl service that the IPv6 pinhole
// controller needs: the firewall's status and outbound pinhole timeout, and
// adding, refreshing and deleting inbound pinholes. Inputs are checked in a
// fixed order, so the same invalid input always wins; the arguments are then
// sent in the order the service declares them.

namespace vantely::UPnPActions {

/// WANIPv6FirewallControl.
const UPnPServiceKinds& firewallServiceKinds();

struct GetFirewallStatus {
    struct Response {
        bool firewallEnabled = false;
        bool inboundPinholeAllowed = false;
        bool operator==(const Response&) const = default;
    };

    static constexpr std::string_view name = "GetFirewallStatus";
    static const UPnPServiceKinds& serviceKinds() { return firewallServiceKinds(); }
    SOAPArgumentList arguments() const { return {}; }
    static Response decode(const SOAPArguments& output);
};

/// The traffic a pinhole lets in: from a remote host and port (any when
/// absent or 0) to a global address and port of this host.
struct PinholeFlow {
    std::optional<InternetAddress> remoteHost;
    std::uint16_t remotePort = 0;
    InternetAddress internalClient;
    std::uint16_t internalPort = 0;
    TransportProtocol transport = TransportProtocol::tcp;

    /// RemoteHost, RemotePort, InternalClient, InternalPort, Protocol.
    SOAPArgumentList arguments() const;
    bool operator==(const PinholeFlow&) const = default;
};

struct GetOutboundPinholeTimeout {
    /// Seconds.
    using Response = std::uint32_t;

    PinholeFlow flow;

    static constexpr std::string_view name = "GetOutboundPinholeTimeout";
    static const UPnPServiceKinds& serviceKinds() { return firewallServiceKinds(); }
    SOAPArgumentList arguments() const { return flow.arguments(); }
    static Response decode(const SOAPArguments& output);
};

/// The longest pinhole lease the service allows (WANIPv6FirewallControl:1 section 2.4.2), a day.
inline constexpr std::uint32_t maximumPinholeLeaseTime = 86400;

struct AddPinhole {
    /// The pinhole's identifier.
    using Response = std::uint16_t;

    PinholeFlow flow;
    std::uint32_t leaseTime = 0;

    static constexpr std::string_view name = "AddPinhole";
    static const UPnPServiceKinds& serviceKinds() { return firewallServiceKinds(); }
    SOAPArgumentList arguments() const;
    static Response decode(const SOAPArguments& output);
};

struct UpdatePinhole {
    using Response = UPnPEmptyResponse;

    std::uint16_t uniqueID = 0;
    std::uint32_t leaseTime = 0;

    static constexpr std::string_view name = "UpdatePinhole";
    static const UPnPServiceKinds& serviceKinds() { return firewallServiceKinds(); }
    SOAPArgumentList arguments() const;
    static Response decode(const SOAPArguments&) { return {}; }
};

struct DeletePinhole {
    using Response = UPnPEmptyResponse;

    std::uint16_t uniqueID = 0;

    static constexpr std::string_view name = "DeletePinhole";
    static const UPnPServiceKinds& serviceKinds() { return firewallServiceKinds(); }
    SOAPArgumentList arguments() const;
    static Response decode(const SOAPArguments&) { return {}; }
};

}  // namespace vantely::UPnPActions

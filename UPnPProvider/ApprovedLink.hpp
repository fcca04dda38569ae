#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "PortMappingCore/AddressPrefix.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingCore/NetworkInterface.hpp"
#include "PortMappingNetwork/NWInterface.hpp"
#include "UPnPProvider/PinnedEndpoint.hpp"

// The IPv4 link to the default router that UPnP traffic of one network
// generation may use, made only by LinkApproval. Everything a router names
// (SSDP sources, description and control URLs) must be a unicast host on the
// link's prefix other than this host before it is contacted, so no device on
// the network can steer the client to another network, to broadcast or
// multicast, to loopback or back to this host.

namespace vantely {

class ApprovedLink {
public:
    /// The widest subnet (shortest prefix) approval accepts.
    static constexpr int widestPrefixLength = 8;

    const NetworkInterface& interface() const { return interface_; }
    const InternetAddress& localAddress() const { return localAddress_; }
    const AddressPrefix& prefix() const { return prefix_; }
    const InternetAddress& router() const { return router_; }
    /// What sockets of this link bind to.
    const NWInterface& systemInterface() const { return systemInterface_; }
    /// The address port mappings name as their internal client.
    const InternetAddress& internalClient() const { return localAddress_; }

    /// Throws DestinationRefused (`notLiteralHTTP` when the text is not an
    /// http URL with a literal, specified host, a port and a valid target).
    PinnedEndpoint pin(std::string_view url) const;
    /// Throws DestinationRefused, never `notLiteralHTTP`.
    PinnedEndpoint pin(const HTTPEndpoint& endpoint) const;
    bool admitsSSDPSource(const InternetAddress& source) const { return !refusal(source); }

    bool operator==(const ApprovedLink&) const = default;

private:
    friend class LinkApproval;

    ApprovedLink(NetworkInterface interface, InternetAddress localAddress, AddressPrefix prefix, InternetAddress router,
                 NWInterface systemInterface)
        : interface_(std::move(interface)),
          localAddress_(localAddress),
          prefix_(prefix),
          router_(router),
          systemInterface_(std::move(systemInterface)) {}

    /// The destination check.
    std::optional<DestinationRefusal> refusal(const InternetAddress& address) const;

    NetworkInterface interface_;
    InternetAddress localAddress_;
    AddressPrefix prefix_;
    InternetAddress router_;
    NWInterface systemInterface_;
};

}  // namespace vantely

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"
#include "Platform/Net/NetworkInterfaces.hpp"
#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// Two local-network questions about linked devices: which of them advertise
// themselves on the link right now, and whether a connection's road stays
// on the local network.

namespace vantely {

struct LinkedLocalNetwork {
    /// What a paired local-network host advertises, under its host identifier
    /// as lower-case UUID text.
    static constexpr std::string_view serviceType = "_vantely-link._tcp";
    static constexpr std::string_view serviceDomain = "local.";
    /// How long one discovery browses.
    static constexpr std::chrono::seconds browseWindow{2};

    /// Starts a browse of a type in a domain that reports every change of the
    /// instance names present; stopped through the handle.
    using Browse = std::function<std::shared_ptr<net::dnssd::ServiceBrowse>(std::string type, std::string domain,
                                                                           net::dnssd::BrowseResults onResults)>;

    /// The wanted hosts that advertise the service during the browse window:
    /// only those present when it ends (a host that came and went is not
    /// reported), whether their name is in lower or upper case. Nothing when
    /// nothing is wanted (no browse at all) and when the calling task is
    /// cancelled. Never fails.
    static runtime::asio::awaitable<std::set<UUID>> discoverHosts(std::set<UUID> wanted);
    /// The same over the given clock and browse.
    static runtime::asio::awaitable<std::set<UUID>> discoverHosts(std::set<UUID> wanted, runtime::Clock clock,
                                                                  Browse browse);

    /// True when the path is satisfied, uses a wired or wireless interface
    /// and none that is cellular, a tunnel or of another kind, and its remote
    /// endpoint is an IPv4 address, other than the interface's own, inside
    /// the subnet of an IPv4 address of one of the path's wired or wireless
    /// interfaces. An address without a netmask has no subnet.
    static bool isLocalPath(const net::TransportPath& path, const std::vector<net::InterfaceAddress>& interfaces);
    /// The same against this machine's interfaces; false when they cannot be read.
    static bool isLocalPath(const net::TransportPath& path);
};

}  // namespace vantely

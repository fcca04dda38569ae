#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "PCPProvider/PCPCapabilityProbe.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "PortMappingCore/NetworkGeneration.hpp"
#include "PortMappingCore/RouteSnapshot.hpp"
#include "PortMappingEngine/GenerationPlan.hpp"
#include "PortMappingEngine/MappingProvider.hpp"
#include "PortMappingNetwork/NWInterface.hpp"
#include "PortMappingProviders/ApprovedView.hpp"

// For each address family of the current network: which router, from which
// local address, over which interface, and which providers to try there in
// which order (PCP/NAT-PMP, then UPnP IGD, then the system service). What it
// reaches outside and the shared providers are values it holds, so its rules
// do not depend on how they are obtained. Keeps no state; never fails.

namespace vantely {

struct GenerationPlanner {
    /// What the router answered to a capability probe from the client address
    /// over the interface; nothing when no result is available.
    using Probe =
        std::function<runtime::asio::awaitable<std::optional<RouterCapability>>(Router, InternetAddress, NWInterface)>;
    /// The stable global IPv6 address of the named interface.
    using StableIPv6 = std::function<std::optional<InternetAddress>(const std::string&)>;
    /// The system's handle of the interface.
    using SystemInterface = std::function<runtime::asio::awaitable<std::optional<NWInterface>>(NetworkInterface)>;
    /// A new UPnP adapter for the router, made for one plan: its gateway
    /// state never outlives the plan's generation. It discovers nothing
    /// until it first needs a mapper.
    using UPnPAdapterFactory = std::function<std::shared_ptr<MappingProvider>(Router)>;

    Probe probe;
    StableIPv6 stableIPv6;
    SystemInterface systemInterface;
    /// Absent when not selected; the same provider in every plan and family.
    std::shared_ptr<MappingProvider> pcp;
    /// Empty when UPnP is not selected.
    UPnPAdapterFactory upnp;
    /// Absent when not selected; only ever in IPv4 chains.
    std::shared_ptr<MappingProvider> system;

    /// The view of a snapshot; calls stableIPv6 at most once, and only when
    /// the eligible interface has an IPv6 router.
    ApprovedView approvedView(const RouteSnapshot& snapshot) const;

    /// The plan of generation `generation` for the view. The two families are
    /// planned side by side in tasks on the caller's executor, and both are
    /// awaited. A router that denies this process the local network, in
    /// either answer of either family, makes the whole plan `localNetworkDenied`.
    runtime::asio::awaitable<GenerationPlan> plan(ApprovedView view, NetworkGeneration generation) const;
};

/// Whether the capability says the system denies this process the local
/// network: either answer failed with localNetworkDenied.
bool deniesLocalNetwork(const RouterCapability& capability);
/// Whether the router answered PCP or NAT-PMP, whatever the protocol.
bool answeredEither(const RouterCapability& capability);

}  // namespace vantely

/*
 * Builds fixed routers on one interface and wraps a shared script in the callables
 * GenerationPlanner takes for probing, the stable IPv6 lookup and the interface lookup. A test
 * fills a PlannerScript, hands the same shared pointer to the scripted functions, and later reads
 * the counters to see what the planner asked. A mutex guards the answers and the counters are
 * atomic, since the coroutines may run on another thread than the test. PlannerProviders supplies
 * the adapters and turns those found in a plan back into short names.
 */
#pragma once

// The home network of the planner and follow tests, and a planner whose
// outside functions answer from a script and count their calls.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PortMappingProviders/GenerationPlanner.hpp"
#include "tests/PortMappingCore/AddressTesting.hpp"
#include "tests/PortMappingEngine/ScriptedProviders.hpp"

namespace vantely::testing {

// The routers below copy this during static initialization, so it has to stay defined above them.
inline const NetworkInterface plannerEth0{"eth0", 4, InterfaceKind::wiredEthernet};
inline const NWInterface plannerSystemEth0{"eth0", 4};

inline Router plannerRouter(const char* address, const char* local) {
    return Router{parsedAddress(address), plannerEth0, parsedAddress(local)};
}
inline const Router plannerIPv4Router = plannerRouter("192.168.1.1", "192.168.1.20");
inline const Router plannerIPv6Router = plannerRouter("fe80::1", "fe80::20");
inline const InternetAddress plannerStableIPv6 = parsedAddress("2001:db8::20");

/// A satisfied path on eth0 with both families leaving through it and these routers.
inline RouteSnapshot plannerSnapshot(std::vector<Router> routers) {
    // Both families get an egress whatever routers are passed, so a test leaves a family out by
    // omitting its router, not its route.
    const Egress egress{Egress::Interface{plannerEth0}};
    return RouteSnapshot(PathStatus::satisfied, {plannerEth0}, routers,
                         {{AddressFamily::ipv4, egress}, {AddressFamily::ipv6, egress}});
}
inline RouteSnapshot plannerDualStack() { return plannerSnapshot({plannerIPv4Router, plannerIPv6Router}); }

inline ProbeAnswer plannerAnswered() {
    return {ProbeAnswer::Answered{WireProtocol::pcp(PCPVersion::v2), std::nullopt}};
}
inline ProbeAnswer plannerDenied() {
    return {ProbeAnswer::Failed{PCPClientError::of(PCPClientErrorCase::localNetworkDenied)}};
}

/// What the outside functions answer; changed freely between calls.
struct PlannerScript {
    std::mutex mutex;
    /// By router address; a router without an entry gets no probe result.
    std::map<std::string, RouterCapability> capabilities;
    std::optional<InternetAddress> stableIPv6 = plannerStableIPv6;
    std::optional<NWInterface> systemInterface = plannerSystemEth0;
    std::atomic<int> probes{0};
    std::atomic<int> stableLookups{0};

    // Keyed by the address text alone, so a second answer for the same router replaces the first.
    // Leaving natPMP out records no NAT-PMP result at all, which differs from a ProbeAnswer of
    // NoAnswer.
    void answer(const Router& router, ProbeAnswer pcp, std::optional<ProbeAnswer> natPMP = std::nullopt) {
        std::lock_guard lock(mutex);
        capabilities.insert_or_assign(router.address.description(), RouterCapability{router, pcp, natPMP});
    }
    void setStableIPv6(std::optional<InternetAddress> address) {
        std::lock_guard lock(mutex);
        stableIPv6 = address;
    }
};

// The coroutine reads script through the closure rather than from its own frame, so the returned
// Probe must outlive an awaitable it produced.
inline GenerationPlanner::Probe scriptedProbe(std::shared_ptr<PlannerScript> script) {
    return [script](Router router, InternetAddress,
                    NWInterface) -> runtime::asio::awaitable<std::optional<RouterCapability>> {
        // Counted before the lookup, so a probe of a router without an entry still counts.
        ++script->probes;
        std::optional<RouterCapability> capability;
        {
            std::lock_guard lock(script->mutex);
            const auto found = script->capabilities.find(router.address.description());
            if (found != script->capabilities.end()) capability = found->second;
        }
        co_return capability;
    };
}

inline GenerationPlanner::StableIPv6 scriptedStableIPv6(std::shared_ptr<PlannerScript> script) {
    return [script](const std::string&) {
        ++script->stableLookups;
        std::lock_guard lock(script->mutex);
        return script->stableIPv6;
    };
}

inline GenerationPlanner::SystemInterface scriptedSystemInterface(std::shared_ptr<PlannerScript> script) {
    return [script](NetworkInterface) -> runtime::asio::awaitable<std::optional<NWInterface>> {
        std::optional<NWInterface> found;
        {
            std::lock_guard lock(script->mutex);
            found = script->systemInterface;
        }
        co_return found;
    };
}

/// Stand-ins for the three providers; the UPnP one is made anew for every plan.
struct PlannerProviders {
    // Declared first because make reads it while the default initializers below run in declaration
    // order.
    std::shared_ptr<DomainOccupancy> occupancy = std::make_shared<DomainOccupancy>();
    std::shared_ptr<ScriptedProvider> pcp = make({ProviderKind::PCP{2}});
    std::shared_ptr<ScriptedProvider> system = make({ProviderKind::SystemDNSSD{}});
    std::shared_ptr<std::vector<Router>> upnpMadeFor = std::make_shared<std::vector<Router>>();

    std::shared_ptr<ScriptedProvider> make(ProviderKind kind) const {
        return std::make_shared<ScriptedProvider>(std::move(kind), occupancy, [] { return JournalDate{700'000'000}; });
    }
    GenerationPlanner::UPnPAdapterFactory upnpFactory() const {
        // Captures this, so the PlannerProviders object must stay in place for as long as a
        // planner holds the factory.
        return [this](Router router) -> std::shared_ptr<MappingProvider> {
            upnpMadeFor->push_back(router);
            return make({ProviderKind::UPnP{"urn:wan"}});
        };
    }
    /// "pcp", "upnp" or "system".
    std::string nameOf(const std::shared_ptr<MappingProvider>& provider) const {
        // The shared adapters are told apart by pointer; the UPnP one differs from plan to plan,
        // so its kind decides.
        if (provider == pcp) return "pcp";
        if (provider == system) return "system";
        return std::holds_alternative<ProviderKind::UPnP>(provider->kind().value) ? "upnp" : "unknown";
    }
};

}  // namespace vantely::testing

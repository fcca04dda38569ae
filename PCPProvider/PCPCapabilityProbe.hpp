#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <tuple>
#include <variant>

#include "PCPCore/ServerState.hpp"
#include "PCPCore/WireProtocol.hpp"
#include "PCPProvider/PCPRouterClient.hpp"

// Whether a router answers PCP, NAT-PMP, both or neither: short-lived router
// clients raced against a timeout and ended by cancelling their runs. It
// sends nothing of its own.

namespace vantely {

struct ProbeAnswer {
    /// The server became ready in this protocol (with a NAT-PMP server's external address).
    struct Answered {
        WireProtocol wire;
        std::optional<InternetAddress> externalAddress;
        friend bool operator==(const Answered&, const Answered&) = default;
    };
    struct Unusable {
        ServerUnusableReason reason;
        friend bool operator==(const Unusable&, const Unusable&) = default;
    };
    /// The timeout passed first, or the server was found unresponsive.
    struct NoAnswer {
        friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
    };
    /// The client was refused or its run failed.
    struct Failed {
        PCPClientError error;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    using Value = std::variant<Answered, Unusable, NoAnswer, Failed>;

    Value value = NoAnswer{};
    friend bool operator==(const ProbeAnswer&, const ProbeAnswer&) = default;
};

struct RouterCapability {
    Router router;
    ProbeAnswer pcp;
    /// Absent exactly for an IPv6 router.
    std::optional<ProbeAnswer> natPMP;
    friend bool operator==(const RouterCapability&, const RouterCapability&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProbeAnswer& answer);

/// The configurations of the two attempts: PCP version 2 without NAT-PMP, and NAT-PMP.
PCPConfiguration pcpProbeConfiguration();
PCPConfiguration natPMPProbeConfiguration();

/// Checks the interface and the client address (a refusal is `failed` in
/// both answers, at once and without traffic), then probes on port 5351
/// pinned to the interface. Throws only TaskCancelled.
runtime::asio::awaitable<RouterCapability> probeRouter(PCPRouterClient::Environment environment, Router router,
                                                       std::optional<InternetAddress> clientAddress,
                                                       NWInterface interface, runtime::Clock::duration timeout);

/// Probes without the checks: PCP and, for an IPv4 router, NAT-PMP side by
/// side, each until its first answer or the timeout. Throws only TaskCancelled.
runtime::asio::awaitable<RouterCapability> probeRouterPinnedTo(PCPRouterClient::Environment environment, Router router,
                                                               std::optional<InternetAddress> clientAddress,
                                                               std::optional<NWInterface> interface,
                                                               runtime::Clock::duration timeout,
                                                               std::uint16_t serverPort);

}  // namespace vantely

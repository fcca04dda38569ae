#pragma once

#include <memory>
#include <optional>
#include <unordered_map>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Relay/RelayHostTunnel.hpp"
#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

// The state the scope's sources share (construction and teardown, the
// control job, the tunnels). Read and written only under the state lock,
// which is never held across an await, a callback or a call into another
// component.

namespace vantely {

/// One control connection with the lease it registers.
struct RelayHostScope::Control {
    std::shared_ptr<HostControlConnection> connection;
    UUID leaseID;
};

struct RelayHostScope::State {
    /// One entry of the tunnel table; `task` is empty only until it is recorded.
    struct Owned {
        std::shared_ptr<RelayHostTunnel> tunnel;
        runtime::Task<> task;
    };

    bool closed = false;
    bool started = false;
    DirectRoutePublication publication;
    runtime::Task<> job;
    std::unordered_map<UUID, Owned> tunnels;
    /// The most recent lease the service may hold, withdrawn only when the scope closes.
    struct Lease {
        AccessRoute route;
        UUID leaseID;
    };
    std::optional<Lease> leaseToWithdraw;
    std::optional<UUID> leaseID;
    std::shared_ptr<HostControlConnection> control;
};

}  // namespace vantely

#pragma once

#include <functional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/TemporarySharingCleanup.hpp"
#include "VantelyAccessClient/Records/TemporarySharingRoute.hpp"

namespace vantely {

/// A host's route for one invitation that is ready to run.
struct PreparedTemporaryHostRoute {
    TemporarySharingRoute route = TemporarySharingRoute::localNetwork;
    /// Opens the route (binds, advertises, accepts).
    std::function<runtime::asio::awaitable<void>()> start;
    /// Stops admitting and ends every session the route carries.
    std::function<void()> closeAdmission;
    /// Closes like closeAdmission and says how completely.
    std::function<runtime::asio::awaitable<TemporarySharingCleanup>()> stop;
};

}  // namespace vantely

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Records/TemporarySharingCleanup.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingAdapter.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingScope.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerPortPolicy.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteFence.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"

namespace vantely {

/// Binds one started host listener to the port-mapping client of its role:
/// declares its bound sockets through a scope of the client, follows the
/// client's route observations and publishes the listener's routing state
/// through a fence, and withdraws the routes (`stopped`) when the listener
/// closes. Stopping, or the listener closing by itself, also releases the
/// demands at once; a plain close leaves that to the scope's destruction.
///
/// Any thread; the caller keeps the mapping alive while it awaits one of its
/// operations. The flags and tasks live under one lock; decisions are taken
/// under it, and the wrapped listener, the fence and the scope are called
/// only after it is released.
class ListenerRouteMapping {
public:
    /// Where the mapping's tasks run, and the clock that bounds a stop.
    struct Context {
        runtime::asio::any_io_executor executor;
        runtime::Clock clock;

        /// The traversal executor and the continuous clock.
        static Context live();
    };

    /// A mapping for a listener just made with `adapter`; `closeListener`
    /// is the listener's own close. Registers with the adapter for the
    /// listener closing by itself, holding the mapping weakly.
    static std::shared_ptr<ListenerRouteMapping> make(std::shared_ptr<MappingServiceClient> client,
                                                      ListenerPortPolicy policy, ListenerMappingAdapter adapter,
                                                      std::function<void()> closeListener, Context context);
    /// Closes the mapping.
    ~ListenerRouteMapping();
    ListenerRouteMapping(const ListenerRouteMapping&) = delete;
    ListenerRouteMapping& operator=(const ListenerRouteMapping&) = delete;

    /// Starts the listener with `startListener`, then binds its sockets. Any
    /// failure (the start's, cancellation, ListenerMappingFailure for sockets
    /// outside the policy or a start after close or a second one) closes the
    /// mapping and the listener before it is thrown.
    runtime::asio::awaitable<void> start(std::function<runtime::asio::awaitable<void>()> startListener);
    /// Withdraws the routes and closes the listener; later calls do nothing.
    void close();
    /// Closes, then stops the listener with `stopListener` while the declared
    /// demands are released (within the scope's stop bound).
    runtime::asio::awaitable<void> stop(std::function<runtime::asio::awaitable<void>()> stopListener);
    /// Like stop() for a temporary host route: its cleanup, where `complete`
    /// becomes `pending` when demands had been declared (their release is
    /// not confirmed to the route).
    runtime::asio::awaitable<TemporarySharingCleanup> stopTemporary(
        std::function<runtime::asio::awaitable<TemporarySharingCleanup>()> stopListener);

    /// Throws ListenerMappingFailure(invalidBinding) unless the service would
    /// take `sockets` as a declaration and every port lies in the policy's range.
    static void validate(const std::vector<MappingDemandSpec>& sockets, ListenerPortPolicy policy);

    /// Use make(), which also watches the listener closing by itself.
    ListenerRouteMapping(std::shared_ptr<MappingServiceClient> client, ListenerPortPolicy policy,
                         ListenerMappingAdapter adapter, std::function<void()> closeListener, Context context);

private:
    struct Lifecycle {
        bool binding = false;
        bool started = false;
        bool closed = false;
        /// Demands were declared: the socket list was not empty.
        bool requested = false;
        std::vector<runtime::Task<void>> tasks;
    };

    runtime::asio::awaitable<void> bind();
    /// The two tasks that follow the service once the demands are admitted.
    std::vector<runtime::Task<void>> follow(std::vector<MappingDemandSpec> sockets);
    /// Closes the mapping; false when it was closed already.
    bool closeOnce();
    /// Closes the mapping, and the listener also when the mapping was closed already.
    void abandonStart();
    /// Closes and starts releasing the demands when some were declared.
    std::optional<runtime::Task<void>> closeForStop();
    /// The wrapped listener closed by itself.
    void listenerClosed();

    runtime::LockedState<Lifecycle> lifecycle_;
    const std::shared_ptr<MappingServiceClient> client_;
    const ListenerPortPolicy policy_;
    const ListenerMappingAdapter adapter_;
    const std::shared_ptr<ListenerMappingScope> scope_;
    const std::shared_ptr<ListenerRouteFence> routes_;
    const std::function<void()> closeListener_;
    const Context context_;
};

}  // namespace vantely

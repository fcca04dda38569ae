/*
 * Runs a listener's routing from start to close. Starting runs the listener, checks its bound
 * sockets, admits them to the fence and spawns two tasks: one follows the client's observations,
 * the other declares the sockets. Both feed the same fence, which publishes the routes. Closing
 * happens once, whichever of stop, failed start, the listener's own closure or destruction comes
 * first; the lifecycle lock decides races between them. Releasing the declared demands is a
 * separate step that runs beside the listener's stop.
 */
#include "VantelyLinkPlatform/Connectivity/ListenerRouteMapping.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Applies every route observation the client announces, reading the
/// client's current one rather than the announced element (a newer one may
/// have come meanwhile), and once more when the announcements end.
asio::awaitable<void> routeMappingObserve(std::shared_ptr<MappingServiceClient> client,
                                          std::shared_ptr<ListenerRouteFence> routes,
                                          MappingRouteObservationStream observations) {
    auto token = co_await runtime::currentCancellation();
    try {
        while (!token.isCancelled()) {
            auto next = observations.next();
            auto element = co_await std::move(next);
            if (!element || token.isCancelled()) break;
            // Passes no answer about admission, since only the declaring task knows it.
            routes->observe(client->routeObservation(), std::nullopt);
        }
    } catch (...) {
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    // After a close this changes nothing, because the fence is closed before the tasks are
    // cancelled.
    routes->observe(client->routeObservation(), std::nullopt);
}

/// Declares the sockets, then admits the listener's routes as far as the
/// client holds the demands.
asio::awaitable<void> routeMappingDeclare(std::shared_ptr<MappingServiceClient> client,
                                          std::shared_ptr<ListenerMappingScope> scope,
                                          std::shared_ptr<ListenerRouteFence> routes,
                                          std::vector<MappingDemandSpec> sockets) {
    // The returned snapshot is ignored; whether the demands are held is asked separately, so a
    // failed declaration also ends in a plain answer.
    auto declaring = scope->declare(std::move(sockets));
    co_await std::move(declaring);
    auto asking = scope->isDeclared();
    const bool declared = co_await std::move(asking);
    auto token = co_await runtime::currentCancellation();
    // Lets candidates appear without waiting for another announcement. With baseline 4, the
    // observing task may have applied observation 5 while `admitted` was still false; applying 5
    // again with `declared` true now yields its candidates.
    if (!token.isCancelled()) routes->observe(client->routeObservation(), declared);
}

/// Awaits `operation`, then the release running beside it, whatever the
/// operation's outcome; returns or rethrows that outcome.
template <class T>
asio::awaitable<T> routeMappingThenJoin(asio::awaitable<T> operation, std::optional<runtime::Task<void>> release) {
    // The failure is kept until after the join because a coroutine cannot co_await inside a catch
    // handler.
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(operation);
        else
            value = co_await std::move(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (release) co_await release->join();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

}  // namespace

ListenerRouteMapping::Context ListenerRouteMapping::Context::live() {
    return {traversalExecutor(), runtime::Clock::continuous()};
}

std::shared_ptr<ListenerRouteMapping> ListenerRouteMapping::make(std::shared_ptr<MappingServiceClient> client,
                                                                 ListenerPortPolicy policy,
                                                                 ListenerMappingAdapter adapter,
                                                                 std::function<void()> closeListener, Context context) {
    auto mapping = std::make_shared<ListenerRouteMapping>(std::move(client), policy, std::move(adapter),
                                                          std::move(closeListener), std::move(context));
    // Registered here rather than in the constructor, since a weak pointer to the route exists
    // only once make_shared has returned. A strong capture would let the listener's callback keep
    // the route alive.
    if (mapping->adapter_.observeClosure) {
        mapping->adapter_.observeClosure([weak = std::weak_ptr(mapping)] {
            if (auto alive = weak.lock()) alive->listenerClosed();
        });
    }
    return mapping;
}

ListenerRouteMapping::ListenerRouteMapping(std::shared_ptr<MappingServiceClient> client, ListenerPortPolicy policy,
                                           ListenerMappingAdapter adapter, std::function<void()> closeListener,
                                           Context context)
    : client_(client),
      policy_(policy),
      adapter_(std::move(adapter)),
      scope_(std::make_shared<ListenerMappingScope>(client, ListenerMappingScope::routingStopBound, context.clock,
                                                    context.executor)),
      routes_(std::make_shared<ListenerRouteFence>(std::make_shared<ListenerRouteGate>(), adapter_.replaceRoutes)),
      closeListener_(std::move(closeListener)),
      context_(std::move(context)) {}

// Closes without releasing; the scope's own destructor sees to demands still held when its last
// owner lets go.
ListenerRouteMapping::~ListenerRouteMapping() { close(); }

// Builds a declare command only to have the protocol check the sockets, and discards the result.
// Then it applies the role's range: port 57344 is refused for the worker and accepted for the
// application.
void ListenerRouteMapping::validate(const std::vector<MappingDemandSpec>& sockets, ListenerPortPolicy policy) {
    try {
        (void)MappingCommand{MappingCommand::Declare{0, sockets}}.validated();
    } catch (const MappingServiceFailure&) {
        throw ListenerMappingFailure(ListenerMappingError::invalidBinding);
    }
    const auto ports = policy.ports();
    for (const auto& socket : sockets)
        if (!ports.contains(socket.port)) throw ListenerMappingFailure(ListenerMappingError::invalidBinding);
}

asio::awaitable<void> ListenerRouteMapping::start(std::function<asio::awaitable<void>()> startListener) {
    try {
        co_await runtime::throwIfCancelled();
        const bool refused = lifecycle_.withLock([](Lifecycle& lifecycle) {
            // `binding` is never reset, so a route can be started once only, even if that start
            // fails.
            if (lifecycle.closed || lifecycle.binding) return true;
            lifecycle.binding = true;
            return false;
        });
        if (refused) throw ListenerMappingFailure(ListenerMappingError::closed);
        auto starting = startListener();
        co_await std::move(starting);
        co_await runtime::throwIfCancelled();
        auto binding = bind();
        co_await std::move(binding);
    } catch (...) {
        // Every failure passes here, a refusal or a cancellation included, so a start that throws
        // leaves the route closed and the listener asked to close.
        abandonStart();
        throw;
    }
}

asio::awaitable<void> ListenerRouteMapping::bind() {
    co_await runtime::throwIfCancelled();
    // The listener may have closed while its start was awaited, so this is checked before its
    // sockets are read.
    if (lifecycle_.withLock([](const Lifecycle& lifecycle) { return lifecycle.closed; }))
        throw ListenerMappingFailure(ListenerMappingError::closed);
    auto sockets = adapter_.boundSockets();
    validate(sockets, policy_);
    // The sockets were read and checked without the lock, so a close may have come since.
    // `requested` is set in the same step as `started`, so a later stop knows whether there are
    // demands to release.
    const bool refused = lifecycle_.withLock([&](Lifecycle& lifecycle) {
        if (lifecycle.closed || lifecycle.started) return true;
        lifecycle.started = true;
        lifecycle.requested = !sockets.empty();
        return false;
    });
    if (refused) throw ListenerMappingFailure(ListenerMappingError::closed);
    // A listener without bound sockets has nothing to map; it publishes only its close.
    if (sockets.empty()) co_return;

    // The sequence must be read before the declaring task is spawned; read later, it could already
    // cover the declaration and hold back valid candidates.
    routes_->admit(sockets, client_->routeObservation().sequence);
    auto tasks = follow(std::move(sockets));
    // A close since the last check found no tasks to cancel. In that case `tasks` has not been
    // moved from and is cancelled below.
    const bool kept = lifecycle_.withLock([&](Lifecycle& lifecycle) {
        if (lifecycle.closed) return false;
        lifecycle.tasks = std::move(tasks);
        return true;
    });
    if (!kept)
        for (const auto& task : tasks) task.cancel();
}

std::vector<runtime::Task<void>> ListenerRouteMapping::follow(std::vector<MappingDemandSpec> sockets) {
    // Subscribed before the declaration is spawned, so that changes it causes are announced to
    // this stream. The tasks share the client, scope and fence but not the route, so they do not
    // keep it alive.
    auto observations = client_->routeObservations();
    std::vector<runtime::Task<void>> tasks;
    tasks.push_back(runtime::spawn(context_.executor, routeMappingObserve(client_, routes_, std::move(observations))));
    tasks.push_back(
        runtime::spawn(context_.executor, routeMappingDeclare(client_, scope_, routes_, std::move(sockets))));
    return tasks;
}

void ListenerRouteMapping::close() { (void)closeOnce(); }

// Tells whether this call did the closing. The flag and the task list change under the lock, the
// rest runs outside it: `closeListener_` may lead back into listenerClosed(), which then finds the
// route closed and returns.
bool ListenerRouteMapping::closeOnce() {
    auto tasks = lifecycle_.withLock([](Lifecycle& lifecycle) -> std::optional<std::vector<runtime::Task<void>>> {
        if (lifecycle.closed) return std::nullopt;
        lifecycle.closed = true;
        return std::exchange(lifecycle.tasks, {});
    });
    if (!tasks) return false;
    // Comes before the cancellation, so a declaration that still completes finds its scope closed
    // and takes itself back.
    scope_->close();
    routes_->close();
    if (closeListener_) closeListener_();
    for (const auto& task : *tasks) task.cancel();
    return true;
}

// If another call closed the route first, it may have done so before the listener was up, so the
// listener is closed again here. `closeListener_` must therefore bear being called more than once.
void ListenerRouteMapping::abandonStart() {
    if (!closeOnce() && closeListener_) closeListener_();
}

// Starts the release before the listener's stop is even called, so the two run side by side.
// `requested` outlives the close, so a repeated stop releases again; a route that never declared
// sockets gets no task.
std::optional<runtime::Task<void>> ListenerRouteMapping::closeForStop() {
    close();
    if (!lifecycle_.withLock([](const Lifecycle& lifecycle) { return lifecycle.requested; })) return std::nullopt;
    return runtime::spawn(context_.executor, [scope = scope_]() { return scope->stop(); });
}

asio::awaitable<void> ListenerRouteMapping::stop(std::function<asio::awaitable<void>()> stopListener) {
    auto release = closeForStop();
    auto stopping = routeMappingThenJoin(stopListener(), std::move(release));
    co_await std::move(stopping);
}

// A `complete` from the listener is passed on only if this route requested no mappings; with a
// request it becomes `pending`. Other results are returned unchanged.
asio::awaitable<TemporarySharingCleanup> ListenerRouteMapping::stopTemporary(
    std::function<asio::awaitable<TemporarySharingCleanup>()> stopListener) {
    auto release = closeForStop();
    const bool requested = release.has_value();
    auto stopping = routeMappingThenJoin(stopListener(), std::move(release));
    const TemporarySharingCleanup cleanup = co_await std::move(stopping);
    // The route cannot know that the routers let go of the mappings its demands made.
    if (requested && cleanup == TemporarySharingCleanup::complete) co_return TemporarySharingCleanup::pending;
    co_return cleanup;
}

// Does nothing when the route itself closed the listener, as stop() then handles the release. If
// the listener went first, nobody awaits a stop, so the demands are released in the background by
// a task that owns the scope.
void ListenerRouteMapping::listenerClosed() {
    auto requested = lifecycle_.withLock([](const Lifecycle& lifecycle) -> std::optional<bool> {
        if (lifecycle.closed) return std::nullopt;
        return lifecycle.requested;
    });
    if (!requested) return;
    close();
    if (*requested) runtime::spawn(context_.executor, [scope = scope_]() { return scope->stop(); });
}

}  // namespace vantely

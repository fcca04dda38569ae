/*
 * Obtains a relay allocation for a controller, keeps the carriage built on it, and gives the
 * session back at the end. The public class only forwards to a shared Core, which running tasks
 * may hold beyond the route's own life. The first allocation() call starts one request under a
 * watchdog, and later calls share its outcome. Carriage, observer, request and flags live in one
 * locked state: closeCarriage() empties only the carriage side, while close() takes the whole
 * state and cancels the session if a connect may have gone out.
 */
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"

#include <atomic>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Relay/RelayAllocationRequest.hpp"
#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Relay/RelaySessionCancel.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoutePrivate.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

ServiceRelayRouteOptions completed(ServiceRelayRouteOptions options) {
    if (!options.executor) options.executor = traversalExecutor();
    if (!options.wallSeconds) options.wallSeconds = runtime::wallSeconds;
    return options;
}

RelayControllerRouteRequest completed(RelayControllerRouteRequest request) {
    // A policy without an `acquire` function counts as not given and is replaced as a whole.
    if (!request.tcpPolicy.acquire) request.tcpPolicy = DirectNetworkPolicy::system();
    if (!request.tcpBudget) request.tcpBudget = DirectAttemptBudget::shared();
    // An all-default UUID means that the caller chose none. The id is fixed here because the
    // connect, the later cancel and sessionID() must all name the same session.
    if (request.sessionID == UUID{}) request.sessionID = UUID::random();
    return request;
}

}  // namespace

std::shared_ptr<ServiceRelayControllerRoute> ServiceRelayControllerRoute::create(RelayControllerRouteRequest request,
                                                                                 ServiceRelayRouteOptions options) {
    auto core = std::make_shared<Core>(completed(std::move(request)), completed(std::move(options)));
    return std::shared_ptr<ServiceRelayControllerRoute>(new ServiceRelayControllerRoute(std::move(core)));
}

RelayControllerRoute::Factory ServiceRelayControllerRoute::factory(ServiceRelayRouteOptions options) {
    return [options = std::move(options)](
               RelayControllerRouteRequest request) -> std::shared_ptr<RelayControllerRoute> {
        // The captured options are copied for each route, so one factory can make many.
        return create(std::move(request), options);
    };
}

ServiceRelayControllerRoute::ServiceRelayControllerRoute(std::shared_ptr<Core> core) : core_(std::move(core)) {}

// The close has to be explicit: the allocation task owns the Core while it runs, so letting go of
// the route's reference would not stop it.
ServiceRelayControllerRoute::~ServiceRelayControllerRoute() { core_->close(); }

asio::awaitable<RelayAllocation> ServiceRelayControllerRoute::allocation() { return core_->allocation(); }

asio::awaitable<net::HostPortEndpoint> ServiceRelayControllerRoute::start(bool carriageOnlyOnFailure) {
    return core_->start(carriageOnlyOnFailure);
}

void ServiceRelayControllerRoute::closeCarriage() { core_->closeCarriage(); }

void ServiceRelayControllerRoute::close() { core_->close(); }

std::optional<PeerCarriagePath> ServiceRelayControllerRoute::observeCarriagePath(CarriagePathObserver observer) {
    return core_->observe(std::move(observer));
}

asio::awaitable<std::optional<NetworkBenchmarkSnapshot>> ServiceRelayControllerRoute::benchmarkSnapshot() {
    // The tunnel is copied out so that the lock is not held across the await; without a tunnel
    // there is no snapshot.
    auto tunnel = core_->state.withLock([](const Core::State& state) { return state.carriage.tunnel; });
    if (!tunnel) co_return std::nullopt;
    NetworkBenchmarkSnapshot snapshot = co_await tunnel->benchmarkSnapshot();
    co_return snapshot;
}

UUID ServiceRelayControllerRoute::sessionID() const { return core_->request.sessionID; }

ServiceRelayControllerRoute::Core::Core(RelayControllerRouteRequest request, ServiceRelayRouteOptions options)
    : request(std::move(request)), options(std::move(options)) {}

asio::awaitable<RelayAllocation> ServiceRelayControllerRoute::Core::allocation() {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    if (token.isCancelled()) runtime::throwTaskCancellation();
    // Looking for a request and starting one happen under the same lock, so callers arriving
    // together share one task and the service gets one connect.
    auto pending = state.withLock([this](State& current) -> std::shared_ptr<RelayAllocationRequestTask> {
        if (current.closed) return nullptr;
        if (!current.allocation) {
            current.allocation = std::make_shared<RelayAllocationRequestTask>();
            current.allocation->task =
                runtime::spawn(options.executor, runAllocation(shared_from_this(), current.allocation));
        }
        return current.allocation;
    });
    if (!pending) throw PeerTLSFailure(PeerTLSError::closed);
    co_await pending->task.join();
    // Works on a copy, which leaves the stored outcome whole for other callers; that is also why
    // the final move takes nothing from them.
    auto outcome = pending->outcome.withLock([](const auto& value) { return value; });
    // A stored failure is reported before this caller's own cancellation. The shared task is not
    // cancelled when one caller gives up, since others may be waiting on it.
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*failure);
    if (token.isCancelled()) runtime::throwTaskCancellation();
    // An outcome that was never filled in counts as a closed route, and so does a good allocation
    // if the route closed before it could be handed over.
    auto* allocation = std::get_if<RelayAllocation>(&outcome);
    if (allocation == nullptr || state.withLock([](const State& current) { return current.closed; }))
        throw PeerTLSFailure(PeerTLSError::closed);
    co_return std::move(*allocation);
}

asio::awaitable<void> ServiceRelayControllerRoute::Core::runAllocation(
    std::shared_ptr<Core> core, std::shared_ptr<RelayAllocationRequestTask> request) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Shared with the watchdog's closure, which runs in another task, hence atomic and owned by
    // both.
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    auto watchdog = runtime::spawn(core->options.executor,
                                   runtime::expireAfter(core->options.clock, RelayChannelTimings::allocationLimit,
                                                        [timedOut, route = std::weak_ptr<Core>(core)] {
                                                            // Set before the close, because the close cancels
                                                            // this very task. The flag is then already true when
                                                            // the outcome is chosen, and the callers learn
                                                            // `timedOut` instead of `closed`.
                                                            timedOut->store(true);
                                                            if (auto alive = route.lock()) alive->close();
                                                        }));
    std::variant<std::monostate, RelayAllocation, std::exception_ptr> outcome;
    try {
        outcome = co_await core->requestAllocation();
    } catch (...) {
        // Only close() cancels this task, so a cancelled request is a closed route.
        outcome = runtime::endedByCancellation(std::current_exception(), token)
                      ? std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed))
                      : std::current_exception();
    }
    watchdog.cancel();
    // Once the watchdog closed the route, a reply that came after all is dropped.
    if (timedOut->load()) outcome = std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut));
    // Published as the task's last step, so a caller that has joined the finished task finds the
    // final outcome.
    request->outcome.withLock([&](auto& value) { value = std::move(outcome); });
}

asio::awaitable<RelayAllocation> ServiceRelayControllerRoute::Core::requestAllocation() {
    auto signing = signRelayConnect(request.route, request.sessionID, request.signer, options.wallSeconds());
    SignedPairing<RendezvousRequest> connect = co_await std::move(signing);
    // Signing may have waited, so the closed flag is read again, under the same lock that records
    // the connect. A close before this point means nothing is sent; a close after it sees
    // `connectSent` and sends the cancel. The mark is made before sending, so a send that fails is
    // still followed by a cancel.
    bool closed = state.withLock([](State& current) {
        if (current.closed) return true;
        current.connectSent = true;
        return false;
    });
    if (closed) throw PeerTLSFailure(PeerTLSError::closed);
    auto sending = request.transport.send(connect);
    RendezvousResponse::Result result = co_await std::move(sending);
    // The clock is read a second time, since the reply may come well after the connect was signed.
    RelayAllocation allocation = acceptedRelayAllocation(result, connect, request.host, options.wallSeconds());
    co_await runtime::throwIfCancelled();
    // An allocation that arrives after a close is dropped here; the close has already seen
    // `connectSent` and asked for the cancel.
    if (state.withLock([](const State& current) { return current.closed; }))
        throw PeerTLSFailure(PeerTLSError::closed);
    co_return allocation;
}

// Works on a carriage already taken out of the state, where any part may be absent. On a full
// close the reattachment was closed just before, so its close runs a second time here.
void ServiceRelayControllerRoute::Core::Carriage::close() const {
    if (bridge) bridge->close();
    if (wire) wire->close(websocket_close::goingAway);
    if (tunnel) tunnel->close();
    if (reattachment) reattachment->close();
}

void ServiceRelayControllerRoute::Core::closeCarriage() {
    // Carriage and observer are moved out together and end outside the lock. The allocation and
    // `connectSent` stay, so the session itself lasts until close().
    auto [carriage, observer] = state.withLock([](State& current) {
        current.carriageClosed = true;
        return std::pair(std::exchange(current.carriage, {}), std::exchange(current.pathObserver, nullptr));
    });
    carriage.close();
}

void ServiceRelayControllerRoute::Core::close() {
    State closedState;
    closedState.closed = true;
    // The whole state is swapped for one in which only `closed` is set, and the teardown works on
    // what was there before. An empty result means there is nothing left to tear down.
    std::optional<State> previous = state.close(std::move(closedState));
    if (!previous) return;
    // The reattachment first: its current socket says 1000, the end of the
    // session, before the wire's own close could say 1001.
    if (previous->carriage.reattachment) previous->carriage.reattachment->close();
    // Callers waiting in allocation() are released by this: the task turns its cancellation into
    // the `closed` failure, or `timedOut` when the watchdog made this call.
    if (previous->allocation) previous->allocation->task.cancel();
    previous->carriage.close();
    // Signed now: the service refuses a request issued too long ago, and a route lives for hours.
    if (previous->connectSent)
        cancelRelaySession(request.route, request.sessionID, request.signer, request.transport, options.wallSeconds);
}

std::optional<PeerCarriagePath> ServiceRelayControllerRoute::Core::observe(CarriagePathObserver observer) {
    auto path = state.withLock([&observer](State& current) -> std::optional<PeerCarriagePath> {
        // Both flags are needed: close() installs a fresh state in which `carriageClosed` is false
        // again.
        if (current.closed || current.carriageClosed) return std::nullopt;
        // The replaced observer goes when this function returns, outside the lock.
        std::swap(current.pathObserver, observer);
        // Read under the same lock as the swap. A path reported earlier is returned here and a
        // later one goes to the new observer, so none falls between.
        return current.path;
    });
    return path;
}

void ServiceRelayControllerRoute::Core::report(const PeerCarriagePath& path) {
    // The observer is copied out and called without the lock, so it may call back into the route.
    // For the same reason it can still be called once just after it was replaced or the route
    // closed.
    auto observer = state.withLock([&path](State& current) -> CarriagePathObserver {
        if (current.closed || current.carriageClosed) return nullptr;
        current.path = path;
        return current.pathObserver;
    });
    if (observer) observer(path);
}

}  // namespace vantely

/*
 * Hands out leases on router mappings for local ports, all served by one coordinator that the
 * first open creates. Opening registers an entry, demands an IPv4 and an IPv6 mapping and returns
 * a lease with a stream of updates. Observations travel the other way: a background task reads
 * them and passes each to the entries whose port and transport match. Closing ends the stream,
 * gives the demands back and then waits for the coordinator's removals. The entries, the attempt
 * to make the coordinator and the two background tasks are shared state, worked on through the
 * actor.
 */
#include "VantelyAccessClient/TraversalMapping/TraversalMappingService.hpp"

#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "PortMappingEngine/MappingCoordinatorEnvironment.hpp"
#include "PortMappingProviders/FollowEnvironment.hpp"
#include "PortMappingProviders/FollowNetwork.hpp"
#include "PortMappingProviders/ProviderSelection.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingChange.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingCoordinator.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingJournalPlace.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

/// Waits for `task` to end even when the caller is cancelled meanwhile: what
/// it does (making the coordinator, closing a lease) must be over before the
/// caller hears of it. The caller's own setting comes back before it resumes.
asio::awaitable<void> joinTraversalTaskPastCancellation(runtime::Task<void> task) {
    // Saved and put back rather than simply switched on again: some callers here have throwing off
    // already and need it to stay off after the join.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    // An interrupted join says nothing about the task, so the wait is repeated until the task
    // itself reports its end.
    while (!task.isFinished()) {
        try {
            auto joining = task.join();
            co_await std::move(joining);
        } catch (const runtime::TaskCancelled&) {
            // The caller's cancellation interrupts one wait only.
        }
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

/// Reads the coordinator's observations to their end and applies each to the
/// service while there is one; without it they are dropped.
asio::awaitable<void> forwardTraversalObservations(std::weak_ptr<TraversalMappingService> service,
                                                   runtime::AsyncStream<MappingObservation> observations) {
    for (;;) {
        auto reading = observations.next();
        auto observation = co_await std::move(reading);
        if (!observation) co_return;
        // The service keeps this task in a member, so a strong reference held for the whole loop
        // would keep the service alive for as long as the stream runs. The one locked here lasts
        // until the observation is applied, because apply works on the bare object.
        if (auto target = service.lock()) {
            auto applying = target->apply(std::move(*observation));
            co_await std::move(applying);
        }
    }
}

// The coroutine's own copy of the pointer keeps the service alive until open has finished, since
// open captures only the bare object.
asio::awaitable<std::shared_ptr<TraversalMappingLease>> openThroughService(
    std::shared_ptr<TraversalMappingService> service, std::uint16_t port, TransportProtocol transport) {
    auto opening = service->open(port, transport);
    co_return co_await std::move(opening);
}

}  // namespace

TraversalMappingService::Dependencies TraversalMappingService::Dependencies::live() {
    auto executor = traversalExecutor();
    return Dependencies{
        .executor = executor,
        .makeCoordinator =
            [executor] {
                // Name, arguments and user environment are read anew on each attempt, not when the
                // dependencies are built.
                return makeTraversalMappingCoordinator(
                    files::UserEnvironment::ofProcess(), traversalMappingIdentifier(currentProcessName()),
                    currentProcessArguments(), MappingCoordinatorEnvironment::live(executor));
            },
        .follow =
            [executor](std::shared_ptr<MappingCoordinator> coordinator) {
                return vantely::followNetwork(std::move(coordinator), ProviderSelection::all,
                                              FollowEnvironment::live(executor));
            },
    };
}

// Leases, providers and the watcher take shared or weak pointers to the service from within it,
// which works only when a shared pointer owns it, as here.
std::shared_ptr<TraversalMappingService> TraversalMappingService::make(Dependencies dependencies) {
    return std::make_shared<TraversalMappingService>(std::move(dependencies));
}

std::shared_ptr<TraversalMappingService> TraversalMappingService::shared() {
    // Never destroyed: its tasks keep following the network until the process ends.
    static const auto* const service = new std::shared_ptr<TraversalMappingService>(make(Dependencies::live()));
    return *service;
}

// The actor takes its executor from the member, as the parameter has been moved from by then; the
// member must therefore stay declared before the actor.
TraversalMappingService::TraversalMappingService(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), actor_(dependencies_.executor) {}

asio::awaitable<std::shared_ptr<TraversalMappingLease>> TraversalMappingService::open(std::uint16_t port,
                                                                                      TransportProtocol transport) {
    // A caller cancelled before it starts leaves no entry and starts no coordinator.
    co_await runtime::throwIfCancelled();
    auto opening = actor_.run([this, port, transport] { return openOnActor(port, transport); });
    co_return co_await std::move(opening);
}

asio::awaitable<std::shared_ptr<TraversalMappingLease>> TraversalMappingService::openOnActor(
    std::uint16_t port, TransportProtocol transport) {
    auto waiting = coordinatorForOpen();
    const auto coordinator = co_await std::move(waiting);
    // A caller cancelled meanwhile gets no lease; the coordinator stays for the next.
    co_await runtime::throwIfCancelled();
    // Done before the first demand, so that the observations stream is already taken when demands
    // begin to cause observations. Nothing suspends between the test and the assignment of the
    // watcher, so two opens cannot both start it.
    if (!watcher_) startFollowing(coordinator);

    const auto id = UUID::random();
    // One buffered update is enough: each carries the full current state, so a slow reader loses
    // nothing by missing an older one.
    const runtime::AsyncStream<TraversalMappingUpdate> updates(runtime::BufferingPolicy::bufferingNewest(1));
    // Registered before the demands are made, so that an observation arriving while they are still
    // under way finds the entry.
    entries_.emplace(id, Entry{port, transport, {}, updates, {}});
    std::vector<std::shared_ptr<TraversalMappingDemand>> demands;
    std::exception_ptr failure;
    try {
        for (const auto family : {AddressFamily::ipv4, AddressFamily::ipv6}) {
            auto demanding = coordinator->demand(MappingIntent{transport, port, family, port});
            auto made = co_await std::move(demanding);
            demands.push_back(std::make_shared<TraversalMappingDemand>(std::move(made)));
        }
    } catch (...) {
        // Kept for later because a handler cannot await. If IPv4 was demanded and IPv6 failed, the
        // IPv4 demand still has to be released below.
        failure = std::current_exception();
    }
    // From here on the caller's cancellation must not interrupt: what was
    // made reaches the entry, and a cancelled caller's entry is closed.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    // The entry is looked up again by its id rather than through a reference held across the
    // awaits above.
    if (const auto found = entries_.find(id); found != entries_.end()) found->second.demands = std::move(demands);

    const auto token = co_await runtime::currentCancellation();
    if (failure || token.isCancelled()) {
        // The clean-up runs in a task of its own, apart from the caller's cancellation, and is
        // joined, so the caller hears of the failure only after the demands were released.
        auto closing =
            runtime::spawn(actor_.executor(), [self = shared_from_this(), id] { return self->closeOnActor(id); });
        auto joining = joinTraversalTaskPastCancellation(std::move(closing));
        co_await std::move(joining);
        // A real failure reaches the caller as it was; one that the cancellation itself caused, or
        // a cancellation without failure, is reported as a cancellation.
        if (failure && !runtime::endedByCancellation(failure, token)) std::rethrow_exception(failure);
        runtime::throwTaskCancellation();
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
    co_return leaseFor(id, updates);
}

asio::awaitable<std::shared_ptr<MappingCoordinator>> TraversalMappingService::coordinatorForOpen() {
    // Opens that arrive during an attempt share it, and a successful one stays here, so later
    // opens find its task finished and get the same coordinator.
    if (!opening_) {
        auto result = std::make_shared<AttemptResult>();
        auto task = runtime::spawn(dependencies_.executor,
                                   [make = dependencies_.makeCoordinator, result]() -> asio::awaitable<void> {
                                       try {
                                           auto making = make();
                                           result->coordinator = co_await std::move(making);
                                       } catch (...) {
                                           // Stored instead of leaving the task, so that each open
                                           // waiting for this attempt can rethrow it.
                                           result->failure = std::current_exception();
                                       }
                                   });
        opening_ = Opening{UUID::random(), std::move(task), std::move(result)};
    }
    // A copy, because another waiter may clear or replace the member while this one is suspended.
    const Opening attempt = *opening_;
    // Even a cancelled caller waits for the attempt's end.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto joining = joinTraversalTaskPastCancellation(attempt.task);
    co_await std::move(joining);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    // Checked before the failure paths, so success leaves the attempt in place.
    if (attempt.result->coordinator) co_return attempt.result->coordinator;
    // Forgotten, so that the next open tries again.
    if (opening_ && opening_->attempt == attempt.attempt) opening_.reset();
    if (attempt.result->failure) std::rethrow_exception(attempt.result->failure);
    // Reached when the factory returned a null pointer without throwing.
    throw JournalFailure(JournalError::writeFailed("the coordinator was not made"));
}

// The stream of observations is taken in this call itself, not later when the watcher first runs,
// so nothing the coordinator reports in between depends on the task's start.
void TraversalMappingService::startFollowing(const std::shared_ptr<MappingCoordinator>& coordinator) {
    // Neither task is ever cancelled: the coordinator follows the network for
    // as long as the process runs.
    watcher_ = runtime::spawn(dependencies_.executor,
                              forwardTraversalObservations(weak_from_this(), coordinator->observations()));
    network_ = runtime::spawn(dependencies_.executor,
                              [follow = dependencies_.follow, coordinator] { return follow(coordinator); });
}

std::shared_ptr<TraversalMappingLease> TraversalMappingService::leaseFor(
    UUID id, runtime::AsyncStream<TraversalMappingUpdate> updates) {
    // The release never blocks: the demands are given back in a task of their own.
    auto release = [self = shared_from_this(), id] {
        // The closure holds the service strongly, so it is still there when the lease is released,
        // and the returned task lets the releaser wait for the end if it wants to.
        return runtime::spawn(self->dependencies_.executor, [self, id] { return self->close(id); });
    };
    return std::make_shared<TraversalMappingLease>(std::move(updates), std::move(release));
}

asio::awaitable<void> TraversalMappingService::apply(MappingObservation observation) {
    return actor_.run([this, observation = std::move(observation)]() -> asio::awaitable<void> {
        // Runs on the actor, so the entries cannot be changed by an open or a close in the middle
        // of a delivery.
        if (const auto change = TraversalMappingChange::of(observation)) deliver(change->key, change->update);
        co_return;
    });
}

void TraversalMappingService::deliver(const MappingKey& key, const std::optional<TraversalMappingUpdate>& update) {
    for (auto& [id, entry] : entries_) {
        // The family is not compared, as an entry holds both; it only selects the part to replace.
        // Several leases on the same port and transport each get the update.
        if (entry.port != key.internalPort || entry.transport != key.transport) continue;
        if (update)
            entry.mappings[key.family] = *update;
        else
            entry.mappings.erase(key.family);
        // Rebuilt from all remaining parts each time. If IPv6 is lost while IPv4 stands, the
        // reader gets the IPv4 part alone; if both are gone it gets an empty update, which tells
        // it that nothing is offered any more.
        TraversalMappingUpdate joined;
        for (const auto& [family, part] : entry.mappings) {
            joined.endpoints.insert(joined.endpoints.end(), part.endpoints.begin(), part.endpoints.end());
            joined.mappedTCPPorts.insert(joined.mappedTCPPorts.end(), part.mappedTCPPorts.begin(),
                                         part.mappedTCPPorts.end());
        }
        entry.sink.yield(std::move(joined));
    }
}

asio::awaitable<void> TraversalMappingService::close(UUID lease) {
    auto closing = actor_.run([this, lease]() -> asio::awaitable<std::shared_ptr<MappingCoordinator>> {
        auto closed = closeOnActor(lease);
        co_await std::move(closed);
        // The attempt's result is read only once its task has ended.
        co_return opening_ && opening_->task.isFinished() ? opening_->result->coordinator : nullptr;
    });
    const auto coordinator = co_await std::move(closing);
    // Without a finished, successful attempt there is no coordinator whose removals could be
    // awaited.
    if (!coordinator) co_return;
    // The router lets go after the coordinator did; other leases go on meanwhile.
    auto removing = coordinator->removalsEnded();
    co_await std::move(removing);
}

asio::awaitable<void> TraversalMappingService::closeOnActor(UUID lease) {
    const auto found = entries_.find(lease);
    // A second close of the same lease finds no entry and does nothing.
    if (found == entries_.end()) co_return;
    // Moved out and erased before the first await, so that neither a delivery nor another close
    // meets a half-closed entry while the demands are being released.
    const Entry entry = std::move(found->second);
    entries_.erase(found);
    // The reader's stream ends first; it does not wait for the releases.
    entry.sink.finish();
    for (const auto& demand : entry.demands) {
        // One at a time, IPv4 first; a demand left behind by a cancelled
        // close withdraws itself when the entry goes.
        auto taken = demand->take();
        // Empty when the demand was already taken, so none is released twice.
        if (!taken) continue;
        auto releasing = taken->release();
        co_await std::move(releasing);
    }
}

// The provider holds this service strongly and can outlast the caller's own pointer to it.
TraversalMappingProvider TraversalMappingService::provider(TransportProtocol transport) {
    return TraversalMappingProvider{[self = shared_from_this(), transport](std::uint16_t port) {
        return openThroughService(self, port, transport);
    }};
}

asio::awaitable<std::size_t> TraversalMappingService::openLeaseCount() {
    // Opens still making their demands are counted too, since their entry is registered first.
    return actor_.run([this]() -> asio::awaitable<std::size_t> { co_return entries_.size(); });
}

// The shared service is fetched when a port is opened, so merely creating a provider does not
// start it.
TraversalMappingProvider TraversalMappingProvider::udp() {
    return {[](std::uint16_t port) {
        return openThroughService(TraversalMappingService::shared(), port, TransportProtocol::udp);
    }};
}

// Fetches the service as late as the UDP one does; only leases opened this way can carry mapped
// TCP ports in their updates.
TraversalMappingProvider TraversalMappingProvider::tcp() {
    return {[](std::uint16_t port) {
        return openThroughService(TraversalMappingService::shared(), port, TransportProtocol::tcp);
    }};
}

}  // namespace vantely

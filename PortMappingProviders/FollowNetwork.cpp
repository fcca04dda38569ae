#include "PortMappingProviders/FollowNetwork.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

/// How long a requested recheck, and the recheck after a denied local
/// network, wait: long enough not to hammer a router that just refused.
constexpr runtime::Clock::duration followRecheckDelay = 15s;

/// Re-examine the current network and plan it again if it has not changed.
struct FollowRecheck {};
using FollowEvent = std::variant<RouteSnapshot, FollowRecheck>;
using FollowEvents = runtime::AsyncStream<FollowEvent>;

bool followDenied(const std::optional<Ineligibility>& reason) {
    return reason && std::holds_alternative<Ineligibility::LocalNetworkDenied>(reason->value);
}

GenerationPlanner followPlanner(ProviderSelection selection, const FollowEnvironment& environment) {
    GenerationPlanner planner{
        environment.probe, environment.stableIPv6, environment.systemInterface, nullptr, {}, nullptr};
    if (selection.contains(ProviderSelection::pcp) && environment.makePCP) planner.pcp = environment.makePCP();
    if (selection.contains(ProviderSelection::upnp) && environment.makeUPnP && environment.discoverUPnP)
        planner.upnp = [make = environment.makeUPnP, discover = environment.discoverUPnP](Router router) {
            return make([discover, router] { return discover(router); });
        };
    if (selection.contains(ProviderSelection::system) && environment.makeSystem)
        planner.system = environment.makeSystem();
    return planner;
}

/// Copies the settled snapshots into the queue, and ends the queue with them.
runtime::Task<void> followForwarder(const FollowEnvironment& environment, FollowEvents events) {
    return runtime::spawn(environment.executor,
                          [updates = environment.settledSnapshots(), events]() -> asio::awaitable<void> {
                              for (;;) {
                                  auto reading = updates();
                                  std::optional<RouteSnapshot> snapshot = co_await std::move(reading);
                                  if (!snapshot) break;
                                  events.yield(FollowEvent{std::move(*snapshot)});
                              }
                              events.finish();
                          });
}

/// Sends a recheck once the delay is over, unless cancelled first.
asio::awaitable<void> followRecheckLater(runtime::Clock clock, FollowEvents events) {
    auto sleeping = clock.sleep(followRecheckDelay);
    co_await std::move(sleeping);
    const auto token = co_await runtime::currentCancellation();
    if (!token.isCancelled()) events.yield(FollowEvent{FollowRecheck{}});
}

/// The replan hook: however often it is called, one recheck at a time is
/// scheduled. It never suspends and holds its lock only to test and set.
std::function<void()> followAsk(const FollowEnvironment& environment, FollowEvents events) {
    auto pending = std::make_shared<runtime::LockedState<bool>>(false);
    return [pending, events, clock = environment.clock, executor = environment.executor] {
        if (pending->withLock([](bool& scheduled) { return std::exchange(scheduled, true); })) return;
        // Its handle is not kept: the recheck comes whatever becomes of the run.
        runtime::spawn(executor, [pending, events, clock]() -> asio::awaitable<void> {
            try {
                auto sleeping = clock.sleep(followRecheckDelay);
                co_await std::move(sleeping);
            } catch (...) {
                // Interrupted or not, the recheck is sent.
            }
            pending->withLock([](bool& scheduled) { scheduled = false; });
            events.yield(FollowEvent{FollowRecheck{}});
        });
    };
}

/// One run's state, touched only by the loop.
class FollowRun {
public:
    FollowRun(std::shared_ptr<MappingCoordinator> coordinator, GenerationPlanner planner,
              const FollowEnvironment& environment, FollowEvents events)
        : coordinator_(std::move(coordinator)),
          planner_(std::move(planner)),
          clock_(environment.clock),
          executor_(environment.executor),
          events_(std::move(events)) {}

    /// Handles events until the queue ends or the task is cancelled.
    asio::awaitable<void> loop() {
        for (;;) {
            auto taking = events_.next();
            std::optional<FollowEvent> event = co_await std::move(taking);
            if (!event) co_return;
            if (auto* snapshot = std::get_if<RouteSnapshot>(&*event)) {
                auto handling = handleSnapshot(std::move(*snapshot));
                co_await std::move(handling);
            } else {
                auto handling = handleRecheck();
                co_await std::move(handling);
            }
        }
    }

    void cancelDeniedRetry() {
        deniedRetry_.cancel();
        deniedRetry_ = {};
    }

private:
    asio::awaitable<void> handleSnapshot(RouteSnapshot snapshot) {
        ApprovedView view = planner_.approvedView(snapshot);
        if (approved_ && *approved_ == view) {
            latest_ = std::move(snapshot);
            co_return;
        }
        auto replanning = replan(std::move(view), std::move(snapshot));
        co_await std::move(replanning);
    }

    asio::awaitable<void> handleRecheck() {
        if (!latest_ || !approved_) co_return;
        // Asks for the stable IPv6 address again; a change of it waits for a snapshot.
        if (planner_.approvedView(*latest_) != *approved_) co_return;
        auto replanning = replan(*approved_, *latest_);
        co_await std::move(replanning);
    }

    asio::awaitable<void> replan(ApprovedView view, RouteSnapshot snapshot) {
        cancelDeniedRetry();
        auto reading = coordinator_->currentPlan();
        const std::optional<GenerationPlan> before = co_await std::move(reading);
        const NetworkGeneration generation = before ? before->generation.next() : NetworkGeneration(1);
        auto planning = planner_.plan(view, generation);
        GenerationPlan plan = co_await std::move(planning);
        const auto token = co_await runtime::currentCancellation();
        if (token.isCancelled()) {
            dropPlan(std::move(snapshot));
            co_return;
        }
        auto rereading = coordinator_->currentPlan();
        const std::optional<GenerationPlan> current = co_await std::move(rereading);
        if (current && current->generation >= generation) {
            // The coordinator moved on meanwhile (forgetNetwork): the next snapshot is planned afresh.
            dropPlan(std::move(snapshot));
            co_return;
        }
        const bool denied = followDenied(plan.ineligibility);
        // A denial that stands is not reported again.
        if (!(denied && current && followDenied(current->ineligibility))) {
            auto applying = coordinator_->apply(std::move(plan));
            co_await std::move(applying);
        }
        if (denied) deniedRetry_ = runtime::spawn(executor_, followRecheckLater(clock_, events_));
        approved_ = std::move(view);
        latest_ = std::move(snapshot);
    }

    void dropPlan(RouteSnapshot snapshot) {
        approved_.reset();
        latest_ = std::move(snapshot);
    }

    const std::shared_ptr<MappingCoordinator> coordinator_;
    const GenerationPlanner planner_;
    const runtime::Clock clock_;
    const asio::any_io_executor executor_;
    const FollowEvents events_;
    /// The view of the last accepted plan.
    std::optional<ApprovedView> approved_;
    /// The last snapshot handled.
    std::optional<RouteSnapshot> latest_;
    /// The recheck after a plan that found the local network denied.
    runtime::Task<void> deniedRetry_;
};

}  // namespace

asio::awaitable<void> followNetwork(std::shared_ptr<MappingCoordinator> coordinator, ProviderSelection selection,
                                    FollowEnvironment environment) {
    const FollowEvents events;
    auto forwarder = followForwarder(environment, events);
    const UUID token = UUID::random();
    const auto cancellation = co_await runtime::currentCancellation();
    FollowRun run(coordinator, followPlanner(selection, environment), environment, events);
    std::exception_ptr failure;
    try {
        auto installing = coordinator->installReplan(token, followAsk(environment, events));
        co_await std::move(installing);
        auto looping = run.loop();
        co_await std::move(looping);
    } catch (...) {
        // Cancellation ends the run, however it reached the awaited work.
        if (!runtime::endedByCancellation(std::current_exception(), cancellation)) failure = std::current_exception();
    }
    forwarder.cancel();
    run.cancelDeniedRetry();
    // The hook is removed even when the run was cancelled, and only if it is still this run's.
    const bool throwsIfCancelled = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto clearing =
        runtime::spawn(environment.executor, [coordinator, token] { return coordinator->clearReplan(token); });
    auto ending = runtime::joinPastCancellation(clearing);
    co_await std::move(ending);
    co_await asio::this_coro::throw_if_cancelled(throwsIfCancelled);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantely

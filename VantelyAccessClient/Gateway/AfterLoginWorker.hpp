#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Broadcaster.hpp"
#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntentStore.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginNetworking.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Gateway/WorkerListenerScope.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

// The worker process's long-lived service: it follows the user's stored
// after-login intent (read at start, on request and one second after each
// poll) and, while the intent is enabled, the networking qualified and no
// pause inhibits it, keeps one host listener running whose accepted peers go
// to the gateway. Each attempt at that is an activation: prepare the
// listener, start the gateway on demand and the listener (each within 20 s),
// publish `available`, then accept at most 8 peers at a time and keep the
// listener's policy in step with the gateway's policy checks. A failed
// activation is tried again after 15, 30, then every 60 s; a cancelled one
// (a repair) at once. The state is published to at most 8 observers. The
// durations are in GatewayTimings.hpp.
//
// Every operation runs on the worker's actor. Activations run as tasks of
// their own that hold the worker weakly and name their id in every call
// back, so a late call of a superseded activation changes nothing.

namespace vantely {

class AfterLoginWorker : public std::enable_shared_from_this<AfterLoginWorker> {
public:
    using Phase = AfterLoginWorkerSnapshot::Phase;

    static constexpr std::size_t observerLimit = 8;
    static constexpr std::size_t peerLimit = 8;

    /// Builds the worker in its initial state (`stopped`); starts nothing.
    /// Its activations run on strands over `executor`.
    static std::shared_ptr<AfterLoginWorker> create(std::shared_ptr<HostGateway> gateway,
                                                    AfterLoginNetworking networking, AfterLoginIntentStore store,
                                                    HostAccessClock clock, runtime::asio::any_io_executor executor);
    /// Ends the watcher and the activation's listener and task, closes the
    /// gateway's admission and finishes every observer's stream.
    ~AfterLoginWorker();
    AfterLoginWorker(const AfterLoginWorker&) = delete;
    AfterLoginWorker& operator=(const AfterLoginWorker&) = delete;

    /// The published state; any thread.
    AfterLoginWorkerSnapshot snapshot() const { return snapshots_.value(); }
    /// The current state, then each newer one (a slow observer skips
    /// intermediate ones); any thread. Beyond 8 observers still holding their
    /// streams, a stream that ends at once without a value. Observer streams
    /// end only when the worker is released.
    runtime::AsyncStream<AfterLoginWorkerSnapshot> observe() { return snapshots_.observeUpTo(observerLimit); }

    /// First call only: loads the intent and starts polling it.
    runtime::asio::awaitable<void> start();
    /// Stores and applies a new intent. GatewayError::closed before start(),
    /// after stop(), or when enabling without qualified networking (nothing
    /// stored); the store's failures pass on, and a failed disable still
    /// stops offering access here.
    runtime::asio::awaitable<void> setEnabled(bool enabled);
    /// Loads and applies the stored intent; `busy` is left for the next poll.
    runtime::asio::awaitable<void> reloadIntent();
    /// Stops offering access for the accepted revision although nothing was
    /// stored: only a later enabled revision activates again.
    runtime::asio::awaitable<void> pauseNow();
    /// Tears the current activation down and starts over at once.
    runtime::asio::awaitable<void> repair();
    /// Hands a new group policy to the gateway; the running listener then
    /// refreshes its own. A failure tears the activation down and passes on.
    runtime::asio::awaitable<void> policyChanged(GroupBundle policy);
    /// Ends the worker for good and shuts the gateway down.
    runtime::asio::awaitable<void> stop();
    /// Accepts `intent` and acts on it. WorkerIntentError::corruptState for an
    /// invalid intent, a smaller revision, or the same revision with other
    /// content; a refused intent changes nothing.
    runtime::asio::awaitable<void> applyIntent(AfterLoginIntent intent);

private:
    struct Activation {
        UUID id;
        std::shared_ptr<WorkerListenerScope> scope;
        runtime::Task<void> task;
    };

    /// What an activation's task holds: never the worker itself.
    struct ActivationPlan {
        std::weak_ptr<AfterLoginWorker> worker;
        UUID id;
        runtime::ContinuousClock::duration delay{};
        runtime::ContinuousInstant startAt;
        HostAccessClock clock;
        std::shared_ptr<HostGateway> gateway;
        AfterLoginNetworking networking;
        std::shared_ptr<WorkerListenerScope> scope;
        runtime::asio::any_io_executor executor;

        /// Closes the listener and the gateway's admission: what every failure does first.
        void closeAll() const;
    };

    AfterLoginWorker(std::shared_ptr<HostGateway> gateway, AfterLoginNetworking networking,
                     AfterLoginIntentStore store, HostAccessClock clock, runtime::asio::any_io_executor executor);

    /// Runs the synchronous `body` on the actor.
    template <class Body>
    runtime::asio::awaitable<std::invoke_result_t<Body&>> isolated(Body body);

    // Intent and publication, on the actor.
    template <class M>
    void publish(M AfterLoginWorkerSnapshot::*field, M value);
    void apply(const AfterLoginIntent& intent);
    void loadAndApply() { apply(store_.load()); }
    void reload();
    /// Distrusts the intent, tears the activation down and says so.
    void failStorage();
    void pause();
    void deactivate();
    static runtime::asio::awaitable<void> watch(std::weak_ptr<AfterLoginWorker> worker, HostAccessClock clock,
                                                runtime::ContinuousInstant firstPoll);

    // Activations, on the actor (AfterLoginWorkerActivation.cpp).
    bool isCurrent(const UUID& id) const { return activation_ && activation_->id == id; }
    bool intentEnabled() const { return intent_ && intent_->enabled; }
    void scheduleActivation(runtime::ContinuousClock::duration delay);
    bool confirmActivation(const UUID& id, const runtime::CancellationToken& token);
    void markAvailable(const UUID& id, const runtime::CancellationToken& token);
    void recordPolicyChecks(const UUID& id, std::uint64_t count, const runtime::CancellationToken& token);
    bool takeRefreshRequest(const UUID& id);
    /// The checks before a peer reaches the gateway; closes its stream and throws when it may not.
    void admitPeer(const IncomingGatewayPeer& peer, const UUID& id, const runtime::CancellationToken& token);
    void finishActivation(const UUID& id, bool retry);

    // The activation's task, off the actor.
    static runtime::asio::awaitable<void> runActivation(ActivationPlan plan);
    static runtime::asio::awaitable<void> activate(const ActivationPlan& plan);
    static runtime::asio::awaitable<void> tearDown(ActivationPlan plan, bool retry);

    // Serving an available activation (AfterLoginWorkerServing.cpp).
    static runtime::asio::awaitable<void> serveListener(const ActivationPlan& plan, PreparedAfterLoginListener listener);
    static runtime::asio::awaitable<void> acceptPeers(ActivationPlan plan, PreparedAfterLoginListener listener);
    static runtime::asio::awaitable<void> followPolicy(ActivationPlan plan, PreparedAfterLoginListener listener);
    static runtime::asio::awaitable<void> serve(ActivationPlan plan, IncomingGatewayPeer peer);

    const std::shared_ptr<HostGateway> gateway_;
    const AfterLoginNetworking networking_;
    const AfterLoginIntentStore store_;
    const HostAccessClock clock_;
    const runtime::asio::any_io_executor executor_;
    runtime::Actor actor_;
    runtime::Broadcaster<AfterLoginWorkerSnapshot> snapshots_{AfterLoginWorkerSnapshot{}};

    // Touched only on the actor.
    std::optional<AfterLoginIntent> intent_;
    AfterLoginWorkerSnapshot value_;
    std::optional<Activation> activation_;
    runtime::Task<void> watcher_;
    bool started_ = false;
    bool terminated_ = false;
    std::optional<std::uint64_t> inhibitedRevision_;
    std::int64_t retryCount_ = 0;
    bool refreshRequested_ = false;
    bool intentValid_ = false;
};

/// Every change of the published state reaches the observers; an unchanged field publishes nothing.
template <class M>
void AfterLoginWorker::publish(M AfterLoginWorkerSnapshot::*field, M value) {
    if (value_.*field == value) return;
    value_.*field = std::move(value);
    snapshots_.send(value_);
}

template <class Body>
runtime::asio::awaitable<std::invoke_result_t<Body&>> AfterLoginWorker::isolated(Body body) {
    using Result = std::invoke_result_t<Body&>;
    return actor_.run([self = shared_from_this(), body = std::move(body)]() mutable -> runtime::asio::awaitable<Result> {
        if constexpr (std::is_void_v<Result>) {
            body();
            co_return;
        } else {
            co_return body();
        }
    });
}

}  // namespace vantely

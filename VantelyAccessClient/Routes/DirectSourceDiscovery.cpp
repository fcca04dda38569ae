/*
 * Finds which public address and ports outgoing connections show, by running rounds of parallel
 * observation connections and keeping the results of a round only while they still apply. The path
 * handler, refresh and close meet in one locked state, where a generation number decides whether a
 * finished round may store anything. A path update, a changed plan set or a close raises that
 * number, so a round that started earlier finds a mismatch and is dropped. The lock is never held
 * across a suspension. The watch has a lock of its own, which settles a close that overlaps a
 * start.
 */
#include "VantelyAccessClient/Routes/DirectSourceDiscovery.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iterator>
#include <utility>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;

// Bounds the address and port pairs that plans considers, not the plans: eight candidates on one
// host become a single plan with eight ports.
constexpr std::size_t plannedIPv6CandidateCount = 8;

/// What one observation connection of a round brought back.
struct SourceObservationOutcome {
    std::optional<DirectSourceObservation> observation;
    NetworkBenchmarkSourceObservationDiagnostics diagnostics;
};

using SourceObservationOutcomes = runtime::LockedState<std::vector<SourceObservationOutcome>>;

/// The platform's path monitor, which reports the current path at once and
/// then every change.
DirectSourceDiscovery::PathWatch systemPathWatch() {
    return [](std::function<void()> onPathUpdate) -> std::function<void()> {
        auto monitor = std::make_shared<net::PathMonitor>(
            traversalExecutor(), [onPathUpdate = std::move(onPathUpdate)](const net::NetworkPath&) { onPathUpdate(); });
        // The stop function owns the monitor, so the watch lasts as long as this function is kept;
        // dropping it unstored would release the monitor.
        return [monitor] { monitor->cancel(); };
    };
}

/// One connection of a round; never fails: a failure is its diagnostics entry.
asio::awaitable<void> observeFromPlan(DirectSourcePlan plan, DirectSourceDiscovery::Observe observe,
                                      runtime::Clock clock, std::shared_ptr<SourceObservationOutcomes> outcomes) {
    const auto started = clock.now();
    SourceObservationOutcome outcome;
    outcome.diagnostics.addressFamily = addressFamilyOfLiteral(plan.localAddress);
    std::exception_ptr failure;
    try {
        // Called inside the try, so an observe that throws before returning its awaitable is
        // recorded like one that fails while awaited.
        auto observing = observe(plan.localAddress, plan.ports);
        DirectSourceObservation observation = co_await std::move(observing);
        outcome.observation = std::move(observation);
    } catch (...) {
        failure = std::current_exception();
    }
    outcome.diagnostics.elapsedMilliseconds = std::chrono::duration<double, std::milli>(clock.now() - started).count();
    outcome.diagnostics.succeeded = !failure;
    if (failure) outcome.diagnostics.failure = NetworkBenchmarkFailureInfo::classifying(failure);
    // Entries are appended in the order the connections end, not in plan order. The vector is
    // shared, so it is only touched under its lock.
    outcomes->withLock([&](std::vector<SourceObservationOutcome>& all) { all.push_back(std::move(outcome)); });
}

/// Lets `work` end the race it runs in only when it is the last to finish.
asio::awaitable<void> endingWithTheLast(asio::awaitable<void> work, std::shared_ptr<std::atomic<std::size_t>> running) {
    co_await std::move(work);
    // The counter returns its value before the subtraction: with three connections the finishers
    // see 3, 2 and 1, and only the one that sees 1 returns and ends the race.
    if (running->fetch_sub(1) > 1) {
        // Parked until the last one ends the race, which cancels this wait.
        runtime::Completion<void> lastToFinish;
        co_await lastToFinish.wait();
    }
}

/// Runs every connection of a round at once until all have ended. Cancelling
/// the caller cancels them all and still waits for every one of them.
asio::awaitable<void> observeEveryPlan(std::vector<asio::awaitable<void>> connections) {
    // Without a connection no contender could ever end the race, so an empty round ends here.
    if (connections.empty()) co_return;
    auto running = std::make_shared<std::atomic<std::size_t>>(connections.size());
    std::vector<asio::awaitable<void>> contenders;
    for (auto& connection : connections) contenders.push_back(endingWithTheLast(std::move(connection), running));
    co_await runtime::race(std::move(contenders));
}

// Clearing the attempt time also lifts the round spacing, so the next refresh may start at once.
// The generation is left alone: callers raise it under the same lock, otherwise a running round
// could store what it saw before the change.
void dropObservations(DirectSourceDiscovery::State& state) {
    state.observations.clear();
    state.diagnostics.clear();
    state.attempted.reset();
}

}  // namespace

DirectSourceDiscovery::DirectSourceDiscovery(runtime::Clock clock, PathWatch watch)
    : clock_(std::move(clock)),
      watch_(watch ? std::move(watch) : systemPathWatch()),
      state_(std::make_shared<runtime::LockedState<State>>()) {}

DirectSourceDiscovery::~DirectSourceDiscovery() {
    // The stop function is moved out under the lock and run after it, so outside code never runs
    // with the lock held.
    auto stop = watching_.withLock([](Watching& watching) { return std::exchange(watching.stop, {}); });
    if (stop) stop();
}

void DirectSourceDiscovery::start(std::function<void()> onChange) {
    bool first = watching_.withLock([](Watching& watching) {
        // Checked and set in one locked step, so two simultaneous starts cannot both create a
        // watch.
        if (watching.started || watching.closed) return false;
        watching.started = true;
        return true;
    });
    if (!first) return;
    std::weak_ptr<runtime::LockedState<State>> weakState = state_;
    // The handler may run before watch_ returns, since the system monitor reports the current path
    // at once; it therefore relies only on the state and not on the stop function.
    auto stop = watch_([weakState, onChange = std::move(onChange)] {
        if (auto state = weakState.lock()) {
            state->withLock([](State& current) {
                ++current.generation;
                dropObservations(current);
                current.inFlight = false;
            });
        }
        // Runs after the state lock is released, so the callback may read a snapshot without
        // deadlocking.
        if (onChange) onChange();
    });
    // A close while the watch was starting finds nothing to stop: stop here.
    auto late = watching_.withLock([&](Watching& watching) {
        if (watching.closed) return std::move(stop);
        watching.stop = std::move(stop);
        return std::function<void()>{};
    });
    if (late) late();
}

asio::awaitable<bool> DirectSourceDiscovery::refresh(std::vector<DirectSourcePlan> plans, Observe observe) {
    if (plans.size() > largestPlanCount) plans.resize(largestPlanCount);
    const auto now = clock_.now();
    auto round = state_->withLock([&](State& state) -> std::optional<std::uint64_t> {
        if (state.closed) return std::nullopt;
        if (plans != state.plans) {
            state.plans = plans;
            dropObservations(state);
            ++state.generation;
        }
        // With unchanged plans, a round begun at 0 s makes a call at 10 s return false and one at
        // 15 s run. Different plans at 10 s run at once, because the attempt time was just
        // cleared. The time is that of the start, so a failed or cancelled round uses up the
        // spacing too.
        if (state.attempted && now - *state.attempted < roundSpacing) return std::nullopt;
        state.attempted = now;
        state.inFlight = true;
        return state.generation;
    });
    if (!round) co_return false;

    auto token = co_await runtime::currentCancellation();
    auto outcomes = std::make_shared<SourceObservationOutcomes>();
    std::vector<asio::awaitable<void>> connections;
    for (auto& plan : plans) connections.push_back(observeFromPlan(std::move(plan), observe, clock_, outcomes));
    bool ended = true;
    try {
        auto observing = observeEveryPlan(std::move(connections));
        co_await std::move(observing);
    } catch (...) {
        ended = false;
    }
    // Both signs are needed: observeFromPlan turns a cancellation into a diagnostics entry, so the
    // race can end normally although the caller was cancelled.
    const bool cancelled = !ended || token.isCancelled();

    std::vector<DirectSourceObservation> observations;
    std::vector<NetworkBenchmarkSourceObservationDiagnostics> diagnostics;
    outcomes->withLock([&](std::vector<SourceObservationOutcome>& all) {
        for (auto& outcome : all) {
            if (outcome.observation) observations.push_back(std::move(*outcome.observation));
            diagnostics.push_back(std::move(outcome.diagnostics));
        }
    });
    co_return state_->withLock([&](State& state) {
        // On a mismatch inFlight stays untouched, because it may by now belong to a newer round.
        if (state.closed || state.generation != *round) return false;
        // A cancelled round still ends, or the owner would wait for it forever.
        state.inFlight = false;
        if (cancelled) return false;
        // Going from two observations to none returns true, so the owner learns that the old ones
        // are gone; from none to none returns false, though the diagnostics are still replaced.
        bool worthPublishing = !state.observations.empty() || !observations.empty();
        state.observations = std::move(observations);
        state.diagnostics = std::move(diagnostics);
        return worthPublishing;
    });
}

void DirectSourceDiscovery::close() {
    state_->withLock([](State& state) {
        state.closed = true;
        // Makes a round still running fail its generation check, so it cannot refill the cleared
        // list.
        ++state.generation;
        state.observations.clear();
    });
    auto stop = watching_.withLock([](Watching& watching) {
        // Set in the same step that takes the stop function: a start still inside watch_ sees the
        // flag afterwards and stops its own watch.
        watching.closed = true;
        return std::exchange(watching.stop, {});
    });
    if (stop) stop();
}

DirectSourceDiscovery::State DirectSourceDiscovery::snapshot() const {
    // Returns a copy, so the caller reads one consistent moment and later changes do not reach it.
    return state_->withLock([](const State& state) { return state; });
}

std::vector<DirectSourcePlan> DirectSourceDiscovery::plans(const DirectRoutePublication& publication,
                                                           const std::vector<TraversalEndpoint>& localAddresses) {
    std::vector<std::string> localIPv4;
    for (const auto& local : localAddresses) {
        auto bytes = numericAddressBytes(local.address);
        if (bytes && bytes->size() == 4) localIPv4.push_back(local.address);
    }

    std::vector<DirectRouteCandidate> ipv6;
    std::copy_if(publication.explicitCandidates.begin(), publication.explicitCandidates.end(),
                 std::back_inserter(ipv6), [](const DirectRouteCandidate& c) { return c.addressFamily() == 6; });
    const auto limited = DirectRoutePublication::limit(ipv6, plannedIPv6CandidateCount, plannedIPv6CandidateCount);
    std::vector<std::string> hosts;
    for (const auto& candidate : limited) hosts.push_back(candidate.address);
    // Sorting gives the same hosts the same order however the publication lists them. refresh
    // compares plans in order, so a mere reshuffle would otherwise count as a new plan set and
    // discard the observations.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    auto portsOf = [&](const std::string& host) {
        std::vector<std::uint16_t> ports;
        for (const auto& candidate : limited)
            if (candidate.sameAddress(host)) ports.push_back(candidate.port);
        std::sort(ports.begin(), ports.end());
        return ports;
    };

    std::vector<DirectSourcePlan> planned;
    // Takes one from each list per pass, so neither kind crowds out the other: hosts A and B with
    // local x, y and z give A, x, B, y. When one list runs out the other fills the rest, so A with
    // x, y and z gives all four.
    for (std::size_t index = 0; index < std::max(hosts.size(), localIPv4.size()); ++index) {
        if (index < hosts.size()) planned.push_back({hosts[index], portsOf(hosts[index])});
        if (index < localIPv4.size() && !publication.mappedTCPPorts.empty())
            planned.push_back({localIPv4[index], publication.mappedTCPPorts});
        if (planned.size() >= largestPlanCount) break;
    }
    if (planned.size() > largestPlanCount) planned.resize(largestPlanCount);
    return planned;
}

}  // namespace vantely

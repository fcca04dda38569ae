/*
 * Runs a DirectRouteStage against scripted dependencies that the test steers from outside.
 * DirectStageRun owns the parts and hands them to the stage as callbacks: the offer lists the
 * candidates, the lease dials one by address and port, and the dialled port leads back to the
 * ScriptedCandidate whose stream and handshake the stage then uses. The attempt budget is a real
 * one, and it shares a virtual clock with the stage. A test starts the run, waits for handshakes
 * or for the window, then proves or refuses candidates by index.
 */
#pragma once

// A direct route stage wired to scripted parts on a virtual clock: an offer
// the test may hold back, a path lease that counts its dials and closes and
// can report a path change, and candidates whose handshakes the test
// answers (closing a candidate's stream fails its handshake, as closing a
// socket would). Teardown checks that every ticket came back and no
// candidate stream was left open.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Records/TemporaryGatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Routes/DirectRouteStage.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Routes/ScriptedRoutes.hpp"

namespace vantely::testing {

// Has no general definition, so a test with another identity type fails to link until it adds its
// own specialisation.
template <class Identity>
Identity provenIdentity();
template <>
inline GatewayPeerIdentity provenIdentity<GatewayPeerIdentity>() {
    // The IDs are drawn anew on each call, so two proven identities differ although their byte
    // fields are alike.
    return GatewayPeerIdentity{UUID::random(), UUID::random(), UUID::random(), Bytes(65, 4), Bytes(32, 7), false};
}
template <>
inline TemporaryGatewayPeerIdentity provenIdentity<TemporaryGatewayPeerIdentity>() {
    TemporaryGatewayPeerIdentity identity;
    identity.invitationID = UUID::random();
    identity.hostID = UUID::random();
    identity.channelBinding = Bytes(32, 9);
    return identity;
}

/// The path lease the stage dials through.
class ScriptedLease {
public:
    // The policy and its leases hold a plain `this`, so this object must outlive every stage that
    // uses them.
    DirectNetworkPolicy policy() {
        DirectNetworkPolicy policy;
        policy.acquire = [this](std::function<void()> onPathChange) -> runtime::asio::awaitable<DirectPathLease> {
            {
                std::lock_guard lock(mutex_);
                // Only the latest callback is kept: after a second acquire, changePath() no longer
                // tells the first caller.
                onPathChange_ = std::move(onPathChange);
            }
            ++acquired;
            // Comes after the callback is stored, so the stage hears of the change before it has a
            // lease, and the lease it then gets already reports that it is not current.
            if (changesWhileAcquiring) changePath();
            DirectPathLease lease;
            lease.dial = [this](DirectRouteCandidate candidate) -> runtime::asio::awaitable<DirectDial> {
                ++dialled;
                // The endpoint keeps the candidate's port, which `prepare` in DirectStageRun needs
                // to find the candidate again.
                co_return DirectDial{false, net::HostPortEndpoint{candidate.address, candidate.port},
                                     [](const net::TransportPath&) { return true; }};
            };
            lease.isCurrent = [this] { return current.load(); };
            // Counts calls, so closing one lease twice gives 2. It leaves `current` as it is.
            lease.close = [this] { ++closed; };
            co_return lease;
        };
        return policy;
    }
    /// What a policy does when the network path changes.
    void changePath() {
        // The callback is copied out under the lock and called without it, so it may acquire a new
        // lease without a deadlock.
        std::function<void()> onPathChange;
        {
            std::lock_guard lock(mutex_);
            onPathChange = onPathChange_;
        }
        // Cleared before the callback runs, so a stage that asks isCurrent() from inside it sees
        // the change. Nothing here sets it back, so later leases start out stale too.
        current = false;
        if (onPathChange) onPathChange();
    }

    std::atomic<int> acquired{0};
    std::atomic<int> dialled{0};
    std::atomic<int> closed{0};
    std::atomic<bool> current{true};
    /// The path changes before the lease is handed out.
    std::atomic<bool> changesWhileAcquiring{false};

private:
    std::mutex mutex_;
    std::function<void()> onPathChange_;
};

/// One candidate's connection: its stream and the handshake the test answers.
template <class Identity>
class ScriptedCandidate {
public:
    // All candidates share one address; the port alone tells them apart.
    explicit ScriptedCandidate(std::uint16_t port, std::vector<std::optional<Bytes>> replies = {})
        : candidate_{"198.20.0.10", port},
          stream_(std::move(replies), GatewayConnectionPath{GatewayConnectionPath::Kind::mappedTCP, std::nullopt},
                  GatewayTransportBufferSnapshot{3, 4}) {}

    const DirectRouteCandidate& candidate() const { return candidate_; }
    // The stream and the handshake take copies of the answer and the counter instead of `this`.
    // The copies share their state with the members, which is how prove(), refuse() and
    // handshakes() reach a candidate the stage already holds.
    typename DirectRouteStage<Identity>::Candidate prepared() const {
        auto answer = answer_;
        auto handshakes = handshakes_;
        typename DirectRouteStage<Identity>::Candidate prepared;
        prepared.stream = stream_.stream(
            [answer] { answer.fail(std::make_exception_ptr(GatewayFailure(GatewayError::closed))); });
        prepared.handshake = [answer, handshakes]() -> runtime::asio::awaitable<Identity> {
            // Counted before the wait, so handshakes() shows a handshake that has begun, not one
            // that was answered. awaitHandshakes() depends on this.
            ++*handshakes;
            Identity identity = co_await answer.wait();
            co_return identity;
        };
        return prepared;
    }

    void prove(Identity identity) const { answer_.resume(std::move(identity)); }
    void refuse(std::exception_ptr error) const { answer_.fail(std::move(error)); }
    int handshakes() const { return *handshakes_; }
    int closeCount() const { return stream_.closeCount(); }
    const ScriptedRouteStream& stream() const { return stream_; }

private:
    DirectRouteCandidate candidate_;
    ScriptedRouteStream stream_;
    runtime::Completion<Identity> answer_;
    std::shared_ptr<std::atomic<int>> handshakes_ = std::make_shared<std::atomic<int>>(0);
};

template <class Identity>
class DirectStageRun {
public:
    using Stage = DirectRouteStage<Identity>;
    using Result = typename Stage::Result;
    using Event = AccessDiagnosticEvent;

    static constexpr std::int64_t presenceExpiry = 1'000'000;

    explicit DirectStageRun(std::size_t candidateCount) {
        // Candidate i listens on port 50000 + i: three candidates get 50000, 50001 and 50002.
        for (std::size_t index = 0; index < candidateCount; ++index)
            candidates_.emplace_back(static_cast<std::uint16_t>(50000 + index));
        presence_.leaseID = UUID::random();
        presence_.expiresAt = presenceExpiry;
        // Must exist before dependencies() is called below, which copies the pointer into the
        // stage's dependencies.
        budget_ = std::make_shared<DirectAttemptBudget>([this] { return clock_.now(); });
        stage_ = Stage::create(dependencies());
    }

    ~DirectStageRun() {
        stage_->close();
        // Polls instead of checking once, so a ticket given back after close() returned still
        // counts. Tickets from occupyBudget() are included, so a test should release those first.
        runtime::testing::waitUntil([this] { return activeTickets() == 0; }, "every ticket released");
        std::map<UUID, int> endsBySpan;
        // Adding 0 for a start still creates the entry, so a span that never ended stays at 0 and
        // fails the check below, just as one with two ends does at 2.
        for (const auto& event : events())
            endsBySpan[event.attempt] += event.outcome == Event::Outcome::started ? 0 : 1;
        for (const auto& [span, count] : endsBySpan) EXPECT_EQ(count, 1) << "a span ends exactly once";
        // A candidate that began its handshake must have been closed at least once, the winner
        // included. One that never began may have no close at all.
        for (std::size_t index = 0; index < candidates_.size(); ++index)
            EXPECT_GE(candidates_[index].closeCount(), candidates_[index].handshakes() > 0 ? 1 : 0)
                << "candidate " << index << " left open";
    }

    // The callbacks hold a plain `this`, so a stage built from them must not outlive the run.
    // Another call draws a new route but shares the budget, lease, clock and event list.
    typename Stage::Dependencies dependencies() {
        typename Stage::Dependencies dependencies;
        dependencies.resolve = [this]() -> runtime::asio::awaitable<DirectRouteResolution> {
            // Counted before the wait, so a test can see that the stage asked while the offer is
            // still held.
            ++resolutions;
            co_await offerReleased_.wait();
            // Read only once the offer is released, so a held offer picks up a `sequence` the test
            // sets in the meantime.
            DirectRouteResolution resolution{presence_, sequence, {}};
            for (const auto& candidate : candidates_) resolution.candidates.push_back(candidate.candidate());
            co_return resolution;
        };
        dependencies.route = AccessRoute{AccessRoute::Paired{UUID::random(), UUID::random()}};
        dependencies.now = [this] {
            // The exchange makes the jump happen once. It moves only the virtual clock; the
            // seconds returned still come from wallSeconds.
            if (windowEndsAtNextWallClockRead.exchange(false)) clock_.advance(Stage::verificationWindow);
            return wallSeconds.load();
        };
        dependencies.policy = lease.policy();
        dependencies.budget = budget_;
        dependencies.record = [this](const Event& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
        dependencies.prepare = [this](const DirectDial& dial) {
            // Port 50002 gives index 2. A port that was never offered makes `at` throw.
            return candidates_.at(dial.endpoint.port - 50000).prepared();
        };
        dependencies.clock = clock_.clock();
        return dependencies;
    }

    /// Starts the stage as a task; the offer is given at once unless held.
    runtime::Task<Result> start(bool holdOffer = false) {
        if (!holdOffer) releaseOffer();
        auto stage = stage_;
        return runtime::spawn(loop_.executor(), [stage]() { return stage->start(); });
    }
    void releaseOffer() { offerReleased_.resume(); }

    /// Waits until every candidate is handshaking.
    void awaitHandshakes(std::size_t count) {
        runtime::testing::waitUntil(
            [&] {
                std::size_t started = 0;
                for (const auto& candidate : candidates_) started += candidate.handshakes() > 0;
                // The match is exact and the number never falls, so waiting for 1 after 2 have
                // started does not succeed.
                return started == count;
            },
            "handshakes started");
    }
    /// Waits until the window's expiry sleeps (it starts right after the offer).
    void awaitWindow() {
        // Expects a single sleeper, so this keeps waiting while anything else sleeps on the same
        // clock.
        runtime::testing::waitUntil([&] { return clock_.sleeperCount() == 1; }, "the window runs");
    }

    Result finish(const runtime::Task<Result>& task) { return loop_.wait(task); }
    std::exception_ptr failureOf(const runtime::Task<Result>& task) { return runtime::testing::failureOf(loop_, task); }

    template <class Work>
    auto run(Work work) {
        return loop_.run(std::move(work));
    }

    /// Takes up the budget's four slots with another route's tickets.
    std::vector<UUID> occupyBudget(std::size_t count) {
        AccessRoute other{AccessRoute::Paired{UUID::random(), UUID::random()}};
        std::vector<UUID> tickets;
        for (std::size_t index = 0; index < count; ++index) tickets.push_back(budget_->admit(other));
        return tickets;
    }
    void releaseTicket(UUID ticket) { budget_->release(ticket); }

    std::size_t activeTickets() const { return budget_->activeCount(); }

    /// The end events of the candidate spans, by candidate index.
    std::map<std::int64_t, Event> ends() const {
        std::lock_guard lock(mutex_);
        std::map<std::int64_t, Event> ends;
        // End events must carry a route attempt with a candidate index. If an index ended twice,
        // emplace keeps the first event.
        for (const auto& event : events_)
            if (event.outcome != Event::Outcome::started) ends.emplace(*event.routeAttempt->candidateIndex, event);
        return ends;
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t eventCount() const { return events().size(); }

    Stage& stage() { return *stage_; }
    std::shared_ptr<Stage> stagePointer() { return stage_; }
    const ScriptedCandidate<Identity>& candidate(std::size_t index) const { return candidates_.at(index); }
    runtime::VirtualClock& clock() { return clock_; }
    const HostPresence& presence() const { return presence_; }

    ScriptedLease lease;
    std::atomic<int> resolutions{0};
    // Starts at 999,900, which is 100 seconds before the presence expires.
    std::atomic<std::int64_t> wallSeconds{presenceExpiry - 100};
    std::uint64_t sequence = 42;
    /// The window runs out while the stage reads the wall clock (the last
    /// check before a promotion), so the expiry meets a freshly ready stage.
    std::atomic<bool> windowEndsAtNextWallClockRead{false};

private:
    runtime::testing::TestLoop loop_;
    runtime::VirtualClock clock_;
    // A deque builds its elements in place and does not move them as it grows, so references to
    // candidates stay valid.
    std::deque<ScriptedCandidate<Identity>> candidates_;
    HostPresence presence_;
    runtime::Completion<> offerReleased_;
    std::shared_ptr<DirectAttemptBudget> budget_;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    // Declared last so that the run lets go of it first, while the clock, budget and candidates
    // its callbacks use still exist.
    std::shared_ptr<Stage> stage_;
};

}  // namespace vantely::testing

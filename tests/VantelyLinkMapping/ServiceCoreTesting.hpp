/*
 * Drives a service core step by step, with time moved by hand and the mapping engine played by a
 * script. A test first calls makeCore, then sends commands through hello, declare and status, and
 * pushes observations into the engine. What the core reports through its callbacks is collected in
 * locked lists that the fixture shares with it. Work finishes on the peer's executor at its own
 * pace, so the await helpers poll until the core has settled, and a test should use them before it
 * advances the clock or judges a result. TearDown checks that no sleeper or follower is left
 * behind.
 */
#pragma once

// The service core on a virtual clock over a scripted engine: what its tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "VantelyLinkMapping/MappingServiceCore.hpp"
#include "tests/VantelyLinkMapping/ScriptedMappingEngine.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {

using namespace std::chrono_literals;

/// A connection id whose text starts with the two hexadecimal digits of
/// `first`, so a test names the order of connections.
inline UUID connectionNumbered(std::uint8_t first) {
    // The last byte is set as well, so connectionNumbered(0) still differs from an all-zero id.
    UUID::Storage bytes{};
    bytes[0] = first;
    bytes[15] = 1;
    return UUID(bytes);
}

/// A demanded listener whose id ends in `number`.
inline MappingDemandSpec demandSpec(std::uint8_t number, std::uint16_t port,
                                    MappingTransport transport = MappingTransport::tcp,
                                    MappingFamily family = MappingFamily::ipv4) {
    UUID::Storage bytes{};
    bytes[15] = number;
    return MappingDemandSpec{UUID(bytes), transport, port, family};
}

// Matches the listener that demandSpec gives by default, TCP over IPv4, so an observation with
// this intent concerns the demand on the same port.
inline MappingIntent tcpIntentOn(std::uint16_t port) {
    return MappingIntent{TransportProtocol::tcp, port, AddressFamily::ipv4, std::nullopt};
}

class ServiceCoreTest : public ::testing::Test {
protected:
    using Service = MappingStateSnapshot::Service;

    void makeCore(std::optional<MappingClientRole> role = std::nullopt) {
        // The callbacks capture shared pointers and not the fixture, so the lists and the engine
        // live for as long as any callback does.
        auto opens = opens_;
        auto engine = engine_;
        core_ = MappingServiceCore::make(
            peer_.executor(),
            MappingServiceCore::Settings{
                .clock = clock_.clock(),
                .idleRecheck = 5s,
                .idleFollowLimit = 600s,
                .publish =
                    [published = published_](const MappingStateSnapshot& snapshot) {
                        published->withLock([&snapshot](auto& all) { all.push_back(snapshot); });
                    },
                .activity = [activity = activity_](
                                bool active) { activity->withLock([active](auto& all) { all.push_back(active); }); },
                .open = [opens, engine](MappingClientRole role) { return scriptedOpen(opens, engine, role); },
                .role = role,
            });
    }

    // What the open callback shares with the test: failures are used up from the front, one for
    // each open, while roles grows with every open.
    struct Opens {
        std::deque<JournalError> failures;
        std::vector<MappingClientRole> roles;
    };

    /// The scripted engine, unless a journal failure is scripted for this open.
    static runtime::asio::awaitable<std::shared_ptr<MappingEngine>> scriptedOpen(
        std::shared_ptr<runtime::LockedState<Opens>> opens, std::shared_ptr<MappingEngine> engine,
        MappingClientRole role) {
        // The role is noted before a failure is looked for, so openedRoles() also lists opens that
        // failed. After one failNextOpen the first open throws and the second returns the engine.
        // The parameters are taken by value because a coroutine may run on after its caller's own
        // variables are gone.
        auto failure = opens->withLock([role](Opens& state) {
            state.roles.push_back(role);
            std::optional<JournalError> next;
            if (!state.failures.empty()) {
                next = state.failures.front();
                state.failures.pop_front();
            }
            return next;
        });
        if (failure) throw JournalFailure(*failure);
        co_return engine;
    }

    // The core is released first, because the two checks ask what remains without it. They poll,
    // as sleepers and followers may take a moment to end. A test that made no core, or has already
    // released it, skips them.
    void TearDown() override {
        if (!core_) return;
        core_.reset();
        EXPECT_TRUE(eventually([&] { return clock_.sleeperCount() == 0; })) << "a sleeper outlived the core";
        EXPECT_TRUE(eventually([&] { return !engine_->isFollowing(); })) << "a follower outlived the core";
    }

    // Blocks the calling test until the core has answered, so commands sent one after another are
    // handled in that order.
    MappingReply send(MappingCommand command, UUID connection) {
        return awaitOn(peer_.executor(), core_->handle(std::move(command), connection));
    }
    // For replies that must succeed: a refusal throws with the name of its error, which ends the
    // test there. The snapshot is returned by value, so it outlives a temporary reply.
    static MappingStateSnapshot stateOf(const MappingReply& reply) {
        const auto* state = std::get_if<MappingReply::State>(&reply.value);
        if (state == nullptr)
            throw std::runtime_error(std::string("refused: ") +
                                     std::string(caseName(std::get<MappingReply::Failure>(reply.value).error)));
        return state->snapshot;
    }
    static std::optional<MappingServiceError> refusalOf(const MappingReply& reply) {
        const auto* failure = std::get_if<MappingReply::Failure>(&reply.value);
        if (failure == nullptr) return std::nullopt;
        return failure->error;
    }

    // With the defaults this is the hello of an app client at version 1 without system fallback; a
    // test spells out only what it wants to differ.
    MappingReply hello(UUID connection, bool systemFallback = false, MappingClientRole role = MappingClientRole::app,
                       std::int64_t version = 1) {
        return send(MappingCommand{MappingCommand::Hello{version, role, MappingPolicy{systemFallback}}}, connection);
    }
    MappingReply declare(UUID connection, std::uint64_t generation, std::vector<MappingDemandSpec> demands) {
        return send(MappingCommand{MappingCommand::Declare{generation, std::move(demands)}}, connection);
    }
    MappingReply status(UUID connection) { return send(MappingCommand{MappingCommand::Status{}}, connection); }
    void disconnect(UUID connection) { awaitOn(peer_.executor(), core_->disconnected(connection)); }
    MappingStateSnapshot snapshot() { return awaitOn(peer_.executor(), core_->snapshot()); }

    // Returns a copy made under the lock, so a list taken before a step stays as it was while the
    // core goes on publishing.
    std::vector<MappingStateSnapshot> published() const {
        return published_->withLock([](const auto& all) { return all; });
    }
    std::vector<bool> activity() const {
        return activity_->withLock([](const auto& all) { return all; });
    }
    // Failures queue up, so two calls make the next two opens fail, in the order given.
    void failNextOpen(JournalError error) {
        opens_->withLock([&error](Opens& state) { state.failures.push_back(error); });
    }
    std::vector<MappingClientRole> openedRoles() const {
        return opens_->withLock([](const Opens& state) { return state.roles; });
    }

    /// Waits until a sleeper is due at `deadline` (measured from the clock's zero).
    void awaitSleeperDue(runtime::Clock::duration deadline) {
        // An earlier deadline is accepted too, since other sleepers may be due sooner. A sleeper
        // that is due later does not count: one 5 s away leaves a wait for 20 ms unmet.
        ASSERT_TRUE(eventually([&] {
            const auto next = clock_.nextDeadline();
            return next && *next <= runtime::ContinuousInstant(deadline) && clock_.sleeperCount() > 0;
        })) << "nothing sleeps until "
            << std::chrono::duration<double>(deadline).count() << " s";
    }
    /// Waits until the only sleeper is due at `deadline`.
    void awaitOnlySleeperAt(runtime::Clock::duration deadline) {
        ASSERT_TRUE(eventually([&] {
            return clock_.sleeperCount() == 1 && clock_.nextDeadline() == runtime::ContinuousInstant(deadline);
        })) << "no lone sleeper due at "
            << std::chrono::duration<double>(deadline).count() << " s";
    }
    /// Wakes the lone sleeper due at `deadline`, at exactly that instant.
    void wakeLoneSleeperAt(runtime::Clock::duration deadline) {
        awaitOnlySleeperAt(deadline);
        // The clock advances by a distance, not to an instant: with the time at 20 ms and a
        // deadline of 5 s it moves by 4.98 s.
        clock_.advance(deadline - clock_.now().time_since_epoch());
    }
    /// Pushes an observation and tells whether the core took it in (or dropped it).
    bool takesIn(MappingObservation observation) {
        // Each observation taken in raises the revision by one, and so does the marker. From
        // revision 7, an observation that is taken in ends at 9 and gives true, while a dropped
        // one ends at 8 and gives false. Nothing else may change the state in between, and the
        // marker stays behind in the list of gaps.
        const auto before = snapshot();
        engine_->push(std::move(observation));
        // A gap report, which is never dropped, marks when the one before it was handled.
        const auto marker = ++lastMarker_;
        engine_->push(MappingObservation{MappingObservation::OwnedProviderGap{
            GapReport{tcpIntentOn(marker), NetworkGeneration(0), {}, std::nullopt, std::nullopt}}});
        // EXPECT and not ASSERT, because ASSERT returns without a value and fits only functions
        // that return void.
        EXPECT_TRUE(eventually([&] {
            const auto gaps = snapshot().gaps;
            return !gaps.empty() && gaps.back().listener.port == marker;
        }));
        return snapshot().revision == before.revision + 2;
    }
    /// Waits for a pending publication and lets it fire.
    void flushPublication() {
        // Needs a publication that is already pending, as it starts none itself. The count is read
        // after the wait and before the clock moves, so the growth it looks for comes from this
        // advance.
        awaitSleeperDue(clock_.now().time_since_epoch() + 20ms);
        const auto before = published().size();
        clock_.advance(20ms);
        ASSERT_TRUE(eventually([&] { return published().size() > before; })) << "nothing was published";
    }
    /// Waits until the engine's log has `count` calls.
    void awaitCalls(std::size_t count) {
        ASSERT_TRUE(eventually([&] { return engine_->callCount() >= count; }))
            << "the engine saw only " << engine_->callCount() << " calls";
    }
    void awaitCondition(Service condition) {
        ASSERT_TRUE(eventually([&] { return snapshot().service == condition; }))
            << "still " << caseName(snapshot().service);
    }

    // Members are destroyed in reverse order, so the core, declared after the executor's owner and
    // the clock, goes before both.
    PeerThread peer_;
    runtime::VirtualClock clock_;
    // Shared with the core, so a test can push into the engine, and TearDown can still question it
    // after the core has gone.
    std::shared_ptr<ScriptedMappingEngine> engine_ = std::make_shared<ScriptedMappingEngine>();
    std::shared_ptr<runtime::LockedState<std::vector<MappingStateSnapshot>>> published_ =
        std::make_shared<runtime::LockedState<std::vector<MappingStateSnapshot>>>();
    std::shared_ptr<runtime::LockedState<std::vector<bool>>> activity_ =
        std::make_shared<runtime::LockedState<std::vector<bool>>>();
    std::shared_ptr<runtime::LockedState<Opens>> opens_ = std::make_shared<runtime::LockedState<Opens>>();
    std::shared_ptr<MappingServiceCore> core_;
    // Raised before use, so the markers are ports 1, 2, 3 and so on, well away from the ports
    // around 40000 that tests observe.
    std::uint16_t lastMarker_ = 0;
};

}  // namespace vantely::testing

/*
 * Checks how a benchmark host ends, by stop(), at its deadline or with its last reference, and
 * what it still answers around those moments. The tests put a link straight into the host's locked
 * state and move a virtual clock, so the 600-second deadline passes without real waiting. Events
 * are compared directly, while the withdrawal at the sharing service is waited for. The remaining
 * tests cover the snapshot sent over a plain connection and the device that a relay allocation may
 * name.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTraversalConfiguration.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkHostTesting.hpp"

namespace vantely::testing {
namespace {

using Event = NetworkBenchmarkHostEvent;

class BenchmarkHostLifecycleTest : public BenchmarkHostFixture {
protected:
    /// A link as opening stores it; nothing in it is checked here.
    NetworkBenchmarkLink storeLink() {
        NetworkBenchmarkLink link(SignedPairing<BenchmarkInvitation>{{{}, keys.controller, {}}, keys.hostDevice.id, {}},
                                  keys.controllerKey);
        // This sets the link and nothing more. No expiry task is registered here, so a test that
        // needs the host to stop itself must spawn watchExpiry as well.
        host->state().withLock([&](NetworkBenchmarkHost::State& state) { state.link = link; });
        return link;
    }
    bool linkExpired() {
        // True for the expired code alone. Another NetworkBenchmarkFailure code gives false, and
        // an exception of another type escapes and fails the test.
        try {
            (void)host->currentLink();
        } catch (const NetworkBenchmarkFailure& failure) {
            return failure.code() == NetworkBenchmarkError::expired;
        }
        return false;
    }
};

TEST_F(BenchmarkHostLifecycleTest, StopsOnceWithOneWithdrawal) {
    host->stop();
    // The second call must add neither an event nor a second withdrawal.
    host->stop();
    EXPECT_TRUE(host->isClosed());
    EXPECT_EQ(events.all(), std::vector<Event>{Event::stopped()});
    waitUntil([&] { return sharing.withdrawals() == 1; }, "the withdrawal");
    // Counts commands of every kind, so the withdrawal is also the one thing the sharing service
    // heard from this host.
    EXPECT_EQ(sharing.commands().size(), 1u);
}

/// When the link is asked for, and whether it is there.
struct BenchmarkHostLinkCase {
    std::string name;
    // False leaves the state without a link, as it is while opening is still under way.
    bool stored;
    // How far the virtual clock moves between storing the link and asking for it.
    std::chrono::nanoseconds advance;
    bool stopped;
    bool answers;
};

class BenchmarkHostLinkTest : public BenchmarkHostLifecycleTest,
                              public ::testing::WithParamInterface<BenchmarkHostLinkCase> {};

TEST_P(BenchmarkHostLinkTest, AnswersOnlyWhileOpenAndBeforeTheDeadline) {
    if (GetParam().stored) storeLink();
    // The task list is emptied before the clock moves, so the answer does not rest on a task the
    // host has registered.
    host->state().withLock([](NetworkBenchmarkHost::State& state) { state.tasks.clear(); });
    virtualClock.advance(GetParam().advance);
    if (GetParam().stopped) host->stop();
    EXPECT_EQ(linkExpired(), !GetParam().answers);
    if (GetParam().answers) {
        // Asking twice must give the same text: reading the link does not make a new one.
        EXPECT_EQ(host->currentLink().text(), host->currentLink().text());
    }
}

// The deadline itself is already too late: one nanosecond before 600 seconds the link is still
// given, at exactly 600 it is not. A host without a link yet and a stopped host fail with the same
// expired code as one past its deadline.
INSTANTIATE_TEST_SUITE_P(
    Moments, BenchmarkHostLinkTest,
    ::testing::Values(BenchmarkHostLinkCase{"BeforeOpeningEnds", false, {}, false, false},
                      BenchmarkHostLinkCase{"Open", true, {}, false, true},
                      BenchmarkHostLinkCase{"OneTickBeforeTheDeadline", true,
                                            std::chrono::seconds(600) - std::chrono::nanoseconds(1), false, true},
                      BenchmarkHostLinkCase{"AtTheDeadline", true, std::chrono::seconds(600), false, false},
                      BenchmarkHostLinkCase{"OneTickAfterTheDeadline", true,
                                            std::chrono::seconds(600) + std::chrono::nanoseconds(1), false, false},
                      BenchmarkHostLinkCase{"AfterStop", true, {}, true, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(BenchmarkHostLifecycleTest, ExpiryStopsTheHostAtTheDeadline) {
    storeLink();
    host->registerTask(runtime::spawn(loop.executor(), NetworkBenchmarkHost::watchExpiry(host)));
    // The clock moves only once watchExpiry sleeps on it, so that the advances below wake a
    // sleeper instead of passing before the task has run.
    waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "the expiry asleep");
    virtualClock.advance(std::chrono::seconds(599));
    EXPECT_FALSE(host->isClosed());
    // 599 + 1 = 600 seconds, which is exactly the deadline.
    virtualClock.advance(std::chrono::seconds(1));
    waitUntil([&] { return !events.all().empty(); }, "the host stopped");
    EXPECT_TRUE(host->isClosed());
    EXPECT_EQ(events.all(), std::vector<Event>{Event::stopped()});
}

TEST_F(BenchmarkHostLifecycleTest, CancelsATaskRegisteredAfterStop) {
    host->stop();
    auto task = runtime::spawn(loop.executor(), NetworkBenchmarkHost::watchExpiry(host));
    // stop() has already run and will not come back for this task, so registerTask must cancel it
    // on the spot.
    host->registerTask(task);
    EXPECT_TRUE(task.isCancelled());
    // Runs the cancelled task to its end, so it is not left on the loop after the test.
    loop.run(task.join());
}

TEST_F(BenchmarkHostLifecycleTest, ReleasingTheLastReferenceStopsTheHost) {
    storeLink();
    // Taken while the host still exists, because its state cannot be reached after the reset.
    auto listener = host->state().withLock([](const NetworkBenchmarkHost::State& state) { return state.listener; });
    std::weak_ptr<NetworkBenchmarkHost> weak = host;
    host.reset();
    // Fails if a task or the listener still held a strong reference to the host.
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(listener->boundPort()) << "the listener closed";
    // Destruction ends the host as stop() does, with one stopped event and one withdrawal.
    EXPECT_EQ(events.all(), std::vector<Event>{Event::stopped()});
    waitUntil([&] { return sharing.withdrawals() == 1; }, "the withdrawal");
}

TEST_F(BenchmarkHostLifecycleTest, SnapshotOfAPlainConnectionIsItsOwnWithMappingAndPolicy) {
    auto& controller = connect();
    // Set before the Hello, so that the Ready answering it can carry this state.
    host->state().withLock([](NetworkBenchmarkHost::State& state) {
        state.mappingDiagnostics.state = NetworkBenchmarkMappingDiagnostics::State::waitingForMapping;
    });
    send(controller, BenchmarkMessage::Hello{NetworkBenchmarkPath::localTCP, {65536, 3}});
    auto ready = expectMessage<BenchmarkMessage::Ready>(controller);
    EXPECT_FALSE(ready.value.traversal);
    ASSERT_TRUE(ready.value.tcpMapping);
    EXPECT_EQ(ready.value.tcpMapping->state, NetworkBenchmarkMappingDiagnostics::State::waitingForMapping);
    EXPECT_EQ(ready.value.testPolicy, TransportTestPolicy{});
}

/// The device a relay allocation's request names.
struct BenchmarkHostAllocationCase {
    std::string name;
    // The name is where an allocation carries its path, so it may differ from the controller's own
    // name while the ID and key may not.
    std::string deviceName;
    bool sameID;
    bool sameKey;
    bool accepted;
    /// The path whose configuration the tunnel gets.
    NetworkBenchmarkPath path;
};

class BenchmarkHostAllocationTest : public BenchmarkHostLifecycleTest,
                                    public ::testing::WithParamInterface<BenchmarkHostAllocationCase> {};

TEST_P(BenchmarkHostAllocationTest, AdmitsTheControllerUnderAPathName) {
    RelayAllocation allocation;
    // Starts from the controller's own device; each refused case then changes one thing about it.
    allocation.request.payload.device = keys.controller;
    allocation.request.payload.device.name = GetParam().deviceName;
    if (!GetParam().sameID) allocation.request.payload.device.id = UUID::random();
    if (!GetParam().sameKey) allocation.request.payload.device.publicKey = keys.hostDevice.publicKey;
    if (GetParam().accepted) {
        EXPECT_NO_THROW(loop.run(NetworkBenchmarkHost::verifyAllocation(keys.controller, allocation)));
    } else {
        try {
            loop.run(NetworkBenchmarkHost::verifyAllocation(keys.controller, allocation));
            ADD_FAILURE() << "accepted";
        } catch (const NetworkBenchmarkFailure& failure) {
            EXPECT_EQ(failure.code(), NetworkBenchmarkError::invalidLink);
        }
    }
    TraversalConfiguration base;
    base.stunServers = {{"stun.example.net", 3478}};
    // Run for the refused cases too, as relayConfiguration does not repeat the identity check:
    // AnotherDevice still gets the servers of udp6, and "Benchmark controller", which names no
    // path, gets those of relay.
    const TraversalConfiguration made = NetworkBenchmarkHost::relayConfiguration(base, allocation);
    EXPECT_EQ(made.stunServers, benchmarkConfiguration(base, GetParam().path).stunServers);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, BenchmarkHostAllocationTest,
    ::testing::Values(
        BenchmarkHostAllocationCase{"Relay", "relay", true, true, true, NetworkBenchmarkPath::relay},
        BenchmarkHostAllocationCase{"UDP4", "udp4", true, true, true, NetworkBenchmarkPath::udp4},
        BenchmarkHostAllocationCase{"Adaptive", "adaptive", true, true, true, NetworkBenchmarkPath::adaptive},
        BenchmarkHostAllocationCase{"NoPathName", "Benchmark controller", true, true, false,
                                    NetworkBenchmarkPath::relay},
        BenchmarkHostAllocationCase{"AnotherDevice", "udp6", false, true, false, NetworkBenchmarkPath::udp6},
        BenchmarkHostAllocationCase{"AnotherKey", "udp6", true, false, false, NetworkBenchmarkPath::udp6}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantely::testing

/*
 * Checks which local endpoints a traversal session offers, which candidate lists it accepts from a
 * peer, and what a network change does to the state discovery has built up. The tests plant state
 * on the strand of a session that was not started, call one method there and read the state back.
 * In the network change tests learnSomething fills the discovery state, discoveryOf copies its
 * sizes around the change, and takeSignal tells whether discovery was woken. Reading a signal
 * consumes it, so the signal of one change has to be taken before a later change is judged. The
 * ticker test needs no session and runs on a virtual clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/SignalStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionPathsTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::FakeDatagramSocket;
using testing::stateOf;
using testing::UnstartedSession;

TEST(TraversalSessionCandidates, LocalCandidatesFollowTheConfiguration) {
    const std::vector<TraversalEndpoint> provided{{"203.0.113.5", 1}};
    struct Case {
        const char* label;
        bool advertise;
        bool provider;
        bool allowLoopback;
        std::vector<TraversalEndpoint> expected;
    };
    // The rows fix an order of precedence: the advertise flag beats the provider, the provider
    // beats loopback, and the machine's interfaces come last. The first row sets everything but
    // the flag and still expects an empty list. The last row asks the machine for its addresses at
    // run time, so its expected list differs from host to host.
    const Case cases[] = {
        {"not advertised, whatever else is set", false, true, true, {}},
        {"not advertised", false, false, false, {}},
        {"the provider, given the primary port", true, true, true, {{"203.0.113.5", UnstartedSession::primaryPort}}},
        {"loopback operation", true, false, true, {{"::1", UnstartedSession::primaryPort}}},
        {"the interfaces", true, false, false,
         localInterfaceAddresses(UnstartedSession::primaryPort, /*allowLoopback=*/false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto configuration = testing::loopbackTraversalConfiguration();
        configuration.advertiseLocalCandidates = c.advertise;
        configuration.allowLoopback = c.allowLoopback;
        // The provider echoes the port it is called with, so its row passes only if the session
        // hands over the primary socket's port.
        if (c.provider)
            configuration.localCandidateProvider = [](std::uint16_t port) {
                return std::vector<TraversalEndpoint>{{"203.0.113.5", port}};
            };
        UnstartedSession session(std::move(configuration));
        auto candidates = session.onStrand([](TraversalSession& s) {
            // A leftover entry that no row expects. A refresh that appended to the list, or
            // returned early without clearing it, would fail even in the rows that expect nothing.
            stateOf(s).localCandidates = {{"198.51.100.99", 9}};
            s.refreshLocalCandidates();
            return stateOf(s).localCandidates;
        });
        EXPECT_EQ(candidates, c.expected);
    }
}

std::vector<TraversalEndpoint> distinctCandidates(int count) {
    std::vector<TraversalEndpoint> candidates;
    for (int i = 1; i <= count; ++i) candidates.push_back({"198.51.100." + std::to_string(i), 5000});
    return candidates;
}

TEST(TraversalSessionCandidates, APeersListIsAcceptedOnlyWhenEveryCandidateIsUsable) {
    struct Case {
        const char* label;
        std::vector<TraversalEndpoint> candidates;
        bool withoutLoopback;
        bool withLoopback;
    };
    // The limit is 16 entries inclusive, and an empty list is fine. A duplicate means the same
    // address and the same port, so one address on ports 5000 and 5001 passes. The host name row
    // puts a good candidate first to show that one bad entry rejects the whole list.
    const Case cases[] = {
        {"empty", {}, true, true},
        {"16 distinct", distinctCandidates(16), true, true},
        {"17 distinct", distinctCandidates(17), false, false},
        {"one twice", {{"198.51.100.1", 5000}, {"198.51.100.1", 5000}}, false, false},
        {"one address on two ports", {{"198.51.100.1", 5000}, {"198.51.100.1", 5001}}, true, true},
        {"IPv6 loopback", {{"::1", 5000}}, false, true},
        {"IPv4 loopback", {{"127.0.0.1", 5000}}, false, true},
        {"a host name", {{"198.51.100.1", 5000}, {"peer.example", 5000}}, false, false},
        {"port 0", {{"198.51.100.1", 0}}, false, false},
        {"link-local", {{"fe80::1", 5000}}, false, false},
        {"unspecified", {{"0.0.0.0", 5000}}, false, false},
        {"IPv6", {{"2001:db8::7", 5000}}, true, true},
    };
    UnstartedSession strict([] {
        auto configuration = testing::loopbackTraversalConfiguration();
        configuration.allowLoopback = false;
        return configuration;
    }());
    // The default configuration has to allow loopback, because the two loopback rows expect this
    // session to accept what the strict one refuses.
    UnstartedSession loopback;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto accepts = [&](UnstartedSession& session) {
            return session.onStrand([&](TraversalSession& s) { return s.acceptsRemoteCandidates(c.candidates); });
        };
        EXPECT_EQ(accepts(strict), c.withoutLoopback);
        EXPECT_EQ(accepts(loopback), c.withLoopback);
    }
}

net::NetworkPath networkOn(const char* interface, const char* address) {
    return net::NetworkPath{true, {{interface, net::InterfaceKind::wired}}, {std::string(interface) + " " + address}};
}

/// What discovery had learnt, to be seen kept or thrown away.
struct DiscoveryState {
    // Replaced by a reset, so an unchanged round shows that no reset took place.
    UUID bindingRound;
    std::size_t validated = 0;
    std::size_t pending = 0;
    std::size_t reflexive = 0;
    std::size_t bindings = 0;
    std::size_t natSamples = 0;
    std::size_t bindingSamples = 0;
    std::size_t auxiliary = 0;
    std::size_t huntPending = 0;
    // True when there is a prediction or only a message for one.
    bool prediction = false;
    bool selected = false;
    // The peer's own candidates, which a reset keeps, unlike the counts above.
    std::size_t candidates = 0;
    std::optional<net::NetworkPath> networkPath;
};

// Takes sizes and flags instead of references, so the result can be compared off the strand and
// after the session has moved on.
DiscoveryState discoveryOf(const TraversalSession& s) {
    auto& state = stateOf(s);
    return {state.bindingRound,
            state.paths.validated.size(),
            state.paths.pending.size(),
            state.reflexive.size(),
            state.bindings.size(),
            state.localNAT.samples.size(),
            state.bindingSamples.size(),
            state.auxiliaryIO.size(),
            state.huntPending.size(),
            state.prediction || state.predictionMessage,
            state.paths.selected.has_value(),
            state.paths.candidates.size(),
            state.networkPath};
}

/// A session that has learnt something of everything discovery resets.
void learnSomething(TraversalSession& s) {
    // The keys used here are fixed, so a second call overwrites entries instead of adding to them.
    // The first network change test calls this twice and still expects exactly one validated path.
    auto& state = stateOf(s);
    const auto now = s.now();
    const TraversalPath path{{"192.0.2.30", 7000}, 0};
    state.paths.candidates = {path.endpoint};
    testing::validatePath(s, path, 5ms, 5ms);
    state.paths.selected = path;
    state.paths.pending[Bytes(12, 1)] = TraversalPaths::Probe{path, now};
    state.reflexive[{"198.51.100.50", 4000}] = now;
    state.bindings[Bytes(12, 2)] =
        TraversalSession::Binding{{"198.51.100.60", 3478}, now, 0, state.bindingRound, 0, {}};
    state.localNAT.samples = {{"198.51.100.50", 4000}};
    state.bindingSamples[0] = {"198.51.100.50", 4000};
    state.huntPending[Bytes(12, 3)] = {path, now};
    // The message alone is enough for discoveryOf to show a prediction.
    state.predictionMessage = Bytes{1};
}

/// Whether the discovery signal is pending; consumes it.
bool takeSignal(UnstartedSession& session, bool finish = false) {
    // Finishing the stream first makes next answer false when nothing is pending, where it would
    // otherwise wait. A signal that is already pending is still delivered. Finishing ends the
    // stream for good, so it belongs in a test's last call.
    auto signals = handleOf(session, &TraversalSession::State::discoverySignals);
    if (finish) signals.finish();
    return session.loop.run(signals.next());
}

TEST(TraversalSessionNetworkChanges, TheFirstPathOnlyWakesDiscoveryAndEachLaterChangeResetsIt) {
    UnstartedSession session;
    // The report gives the session a direct path on record, so that the reset later has something
    // to lose. Reporting can itself drop discovery state, hence the second round of learning.
    session.onStrand([](TraversalSession& s) {
        learnSomething(s);
        stateOf(s).quicReady = true;
        s.reportPath();
        learnSomething(s);
    });
    // Opened after the report, since reporting a winning path can close auxiliary sockets.
    auto auxiliary = session.openAuxiliary(1);
    const auto first = networkOn("eth0", "192.168.1.20");
    // Both snapshots come from one visit to the strand, so nothing else can run there between
    // them.
    auto before = session.onStrand([&](TraversalSession& s) {
        auto learnt = discoveryOf(s);
        s.networkPathChanged(first);
        return std::pair{learnt, discoveryOf(s)};
    });
    // Takes the wake-up of the first path now, so it cannot be mistaken for the one expected at
    // the end.
    EXPECT_TRUE(takeSignal(session));
    EXPECT_EQ(before.second.bindingRound, before.first.bindingRound) << "no reset on the first path";
    EXPECT_EQ(before.second.validated, 1u);
    EXPECT_EQ(before.second.auxiliary, 1u);
    EXPECT_EQ(before.second.networkPath, first);
    // The socket is told of a change only together with a reset, so the first path leaves its
    // count at zero.
    EXPECT_EQ(session.primary.state().networkChanges, 0);

    auto unchanged = session.onStrand([&](TraversalSession& s) {
        s.networkPathChanged(first);
        return discoveryOf(s);
    });
    EXPECT_EQ(unchanged.bindingRound, before.first.bindingRound);
    EXPECT_EQ(unchanged.validated, 1u);

    const auto second = networkOn("wlan0", "10.0.0.7");
    auto after = session.onStrand([&](TraversalSession& s) {
        s.networkPathChanged(second);
        return discoveryOf(s);
    });
    EXPECT_NE(after.bindingRound, before.first.bindingRound) << "a new binding round";
    // The counts are unsigned and cannot cancel each other out, so a sum of zero proves that all
    // eight are zero.
    EXPECT_EQ(after.validated + after.pending + after.reflexive + after.bindings + after.natSamples +
                  after.bindingSamples + after.auxiliary + after.huntPending,
              0u);
    EXPECT_FALSE(after.prediction);
    EXPECT_FALSE(after.selected);
    EXPECT_EQ(after.candidates, 1u) << "the peer's candidates stay";
    EXPECT_EQ(after.networkPath, second);
    EXPECT_EQ(session.primary.state().networkChanges, 1);
    EXPECT_EQ(auxiliary->state().closes, 1);
    // The first entry comes from the report made before any network path was known, with the 5 ms
    // given to validatePath. The reset leaves no selected path, so the relay follows.
    EXPECT_EQ(session.reports(),
              (std::vector<PeerCarriagePath>{
                  {PeerCarriagePath::DirectUDP{"192.0.2.30", 7000, 5ms, PeerRouteKind::physical}},
                  {PeerCarriagePath::Relay{}}}))
        << "the lost path is reported";
    EXPECT_TRUE(takeSignal(session, /*finish=*/true));
}

TEST(TraversalSessionNetworkChanges, TheSamePathTwiceChangesNothingTheSecondTime) {
    UnstartedSession session;
    const auto path = networkOn("eth0", "192.168.1.20");
    // The path is recorded before anything is learnt, so what is learnt could only be lost through
    // the repeated call below.
    session.onStrand([&](TraversalSession& s) {
        s.networkPathChanged(path);
        learnSomething(s);
    });
    EXPECT_TRUE(takeSignal(session));
    auto [before, after] = session.onStrand([&](TraversalSession& s) {
        auto learnt = discoveryOf(s);
        s.networkPathChanged(path);
        return std::pair{learnt, discoveryOf(s)};
    });
    EXPECT_EQ(after.bindingRound, before.bindingRound);
    EXPECT_EQ(after.validated, before.validated);
    EXPECT_EQ(session.primary.state().networkChanges, 0);
    EXPECT_FALSE(takeSignal(session, /*finish=*/true)) << "no signal the second time";
}

TEST(TraversalSessionNetworkChanges, WithoutDirectWorkAChangeIsOnlyRecordedAndSignalled) {
    UnstartedSession session;
    auto auxiliary = session.openAuxiliary(1);
    // Uses up the special treatment of the first path, so the next one counts as a real change.
    session.onStrand([&](TraversalSession& s) { s.networkPathChanged(networkOn("eth0", "192.168.1.20")); });
    EXPECT_TRUE(takeSignal(session));
    const auto second = networkOn("eth0", "192.168.1.21");
    auto [before, after] = session.onStrand([&](TraversalSession& s) {
        learnSomething(s);
        // With direct work off, the same kind of change that resets a session in the first test
        // must leave the discovery state, the sockets and the reports alone.
        stateOf(s).directAvailable = false;
        auto learnt = discoveryOf(s);
        s.networkPathChanged(second);
        return std::pair{learnt, discoveryOf(s)};
    });
    EXPECT_EQ(after.networkPath, second);
    EXPECT_EQ(after.bindingRound, before.bindingRound);
    EXPECT_EQ(after.validated, before.validated);
    EXPECT_EQ(after.auxiliary, 1u);
    EXPECT_TRUE(after.prediction);
    EXPECT_EQ(session.primary.state().networkChanges, 0);
    EXPECT_EQ(auxiliary->state().closes, 0);
    EXPECT_TRUE(session.reports().empty());
    EXPECT_TRUE(takeSignal(session, /*finish=*/true));
}

TEST(TraversalSessionNetworkChanges, AClosedSessionIgnoresThePath) {
    UnstartedSession session;
    // Closing also ends the discovery stream, which is why takeSignal below can come back without
    // finishing it.
    session.session->lifetime->close();
    auto recorded = session.onStrand([](TraversalSession& s) {
        s.networkPathChanged(networkOn("eth0", "192.168.1.20"));
        return stateOf(s).networkPath;
    });
    EXPECT_FALSE(recorded);
    EXPECT_FALSE(takeSignal(session)) << "finished with nothing pending";
}

TEST(TraversalSessionDiscoveryTicker, WakesDiscoveryAtOnceAndEveryInterval) {
    runtime::testing::TestLoop loop;
    runtime::VirtualClock virtualClock;
    runtime::SignalStream discovery;
    auto ticker =
        runtime::spawn(loop.executor(), TraversalSession::runDiscoveryTicker(discovery, virtualClock.clock()));
    EXPECT_TRUE(loop.run(discovery.next()));
    // The clock may move only once the ticker sleeps. Advancing earlier would let it compute its
    // deadline from the later time, and the steps below would miss it.
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "ticker asleep");
    EXPECT_EQ(virtualClock.nextDeadline(), virtualClock.now() + TraversalTimings::discoveryInterval);
    // Splitting the interval in two shows that the second wake-up comes with the full interval and
    // not before it.
    virtualClock.advance(TraversalTimings::discoveryInterval - 1s);
    EXPECT_EQ(virtualClock.sleeperCount(), 1u) << "still asleep a second before the interval";
    virtualClock.advance(1s);
    EXPECT_TRUE(loop.run(discovery.next()));
    // Cancelling waits for the ticker to be asleep again, so the test covers a cancellation that
    // interrupts the sleep.
    runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 1; }, "ticker asleep again");
    ticker.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, ticker));
}

}  // namespace
}  // namespace vantely

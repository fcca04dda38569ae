/*
 * Exercises direct source discovery from planning to shutdown, with a scripted path watch,
 * scripted observation connections and a virtual clock. Planning turns published candidates and
 * local addresses into at most four plans; a refresh observes them as one round, and the snapshot
 * shows what was kept. Tests steer a round from inside its connections, by failing them, moving
 * the clock or interrupting the round, and compare the snapshot with the number of calls made. The
 * last test uses the machine's real path watch and clock.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Routes/DirectSourceDiscovery.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Plans = std::vector<DirectSourcePlan>;
using Failure = AccessDiagnosticEvent::Failure;

/// A path watch the test drives: it keeps the handler and counts stops.
struct ScriptedPath {
    // Empty until the discovery starts and hands over its handler; calling it before then would
    // throw std::bad_function_call.
    std::function<void()> update;
    int stops = 0;

    // Both the watch and the stop function it returns hold a pointer to this object, so it has to
    // outlive the discovery that uses them.
    DirectSourceDiscovery::PathWatch watch() {
        return [this](std::function<void()> onPathUpdate) {
            update = std::move(onPathUpdate);
            return std::function<void()>([this] { ++stops; });
        };
    }
};

/// Observation connections that answer at once, fail for chosen addresses,
/// run `during` inside each call, or wait until cancelled.
struct ScriptedSources {
    // A call is noted before it can fail or wait, so the size counts connections begun, not
    // connections that succeeded.
    std::vector<DirectSourcePlan> calls;
    std::set<std::string> failing;
    // Runs synchronously before the answer is given, so whatever it changes happens while the
    // round is in flight.
    std::function<void()> during;
    bool waitUntilCancelled = false;

    DirectSourceDiscovery::Observe observe() {
        return [this](std::string localAddress,
                      std::vector<std::uint16_t> ports) -> runtime::asio::awaitable<DirectSourceObservation> {
            calls.push_back({localAddress, ports});
            if (during) during();
            if (waitUntilCancelled) {
                // Nothing ever completes this, so the wait can end only through cancellation of
                // the surrounding task.
                runtime::Completion<void> never;
                co_await never.wait();
            }
            if (failing.count(localAddress)) throw PeerTLSFailure(PeerTLSError::timedOut);
            // The number of calls so far makes the address distinguishable: the first connection
            // that answers at once reports 198.20.0.1.
            co_return DirectSourceObservation{{}, "198.20.0." + std::to_string(calls.size()), 0};
        };
    }
};

struct Discovering {
    runtime::VirtualClock virtualClock;
    ScriptedPath path;
    ScriptedSources sources;
    int changes = 0;
    // Declared after the clock, path and sources, so it is destroyed before them. Its destructor
    // calls the stop function, which still needs the path object.
    std::unique_ptr<DirectSourceDiscovery> discovery =
        std::make_unique<DirectSourceDiscovery>(virtualClock.clock(), path.watch());

    Discovering() {
        // Starting here gives every test built on this fixture a working path.update, and counts
        // how often the owner is told of a change.
        discovery->start([this] { ++changes; });
    }

    // Drives the round until it has finished and returns its result: whether the list of
    // observations is worth publishing again.
    bool refresh(Plans plans) { return runToEnd(discovery->refresh(std::move(plans), sources.observe())); }
    DirectSourceDiscovery::State state() const { return discovery->snapshot(); }
};

// One plan more than a round accepts, with address families alternating, so the cut to four is
// visible and the diagnostics can be matched by family.
const Plans fivePlans = {{"192.168.1.10", {49152}},
                         {"2606:4700::1111", {50000}},
                         {"10.0.0.5", {49152, 49153}},
                         {"2606:4700::1001", {50001}},
                         {"172.16.0.9", {49152}}};
const Plans firstFourPlans(fivePlans.begin(), fivePlans.begin() + 4);

TEST(DirectSourceDiscoveryPlans, InterleaveIPv6HostsWithLocalIPv4Addresses) {
    // Only the two IPv4 entries can yield a mapped-port plan; the link-local IPv6 address between
    // them must be passed over without disturbing their order.
    const std::vector<TraversalEndpoint> twoIPv4 = {{"192.168.1.10", 49152}, {"fe80::1", 49152}, {"10.0.0.5", 49152}};
    const std::vector<TraversalEndpoint> onlyIPv6 = {{"fe80::1", 49152}, {"2001:db8::5", 49152}};
    // Exercises grouping and filtering together. The two ports of 2606:4700::1111 join in one
    // plan, and neither the IPv4 candidate nor the fd00::1 one gets a plan. 2a00:1450::1 is listed
    // first but comes last in address order, so the limit of four drops it.
    const std::vector<DirectRouteCandidate> threeIPv6Hosts = {{"2a00:1450::1", 50000},    {"2606:4700::1111", 50002},
                                                              {"2606:4700::1001", 50001}, {"2606:4700::1111", 50000},
                                                              {publicIPv4A, 50000},       {"fd00::1", 50000}};
    // Given in descending order on purpose: the expected plans list 49152 before 49153.
    const std::vector<std::uint16_t> mapped = {49153, 49152};
    struct Case {
        const char* label;
        DirectRoutePublication publication;
        std::vector<TraversalEndpoint> local;
        Plans expected;
    };
    const Case cases[] = {
        {"nothing published, no IPv4 address", {}, onlyIPv6, {}},
        {"nothing published at all", {}, twoIPv4, {}},
        {"mapped ports without a usable IPv4 address",
         DirectRoutePublication({{"2606:4700::1111", 50000}}, mapped),
         onlyIPv6,
         {{"2606:4700::1111", {50000}}}},
        {"no mapped ports, no IPv4 plan",
         DirectRoutePublication({{"2606:4700::1111", 50000}}, {}),
         twoIPv4,
         {{"2606:4700::1111", {50000}}}},
        {"mapped ports on each IPv4 address",
         DirectRoutePublication({}, mapped),
         twoIPv4,
         {{"192.168.1.10", {49152, 49153}}, {"10.0.0.5", {49152, 49153}}}},
        {"three IPv6 hosts and two IPv4 addresses stop at four",
         DirectRoutePublication(threeIPv6Hosts, mapped),
         twoIPv4,
         {{"2606:4700::1001", {50001}},
          {"192.168.1.10", {49152, 49153}},
          {"2606:4700::1111", {50000, 50002}},
          {"10.0.0.5", {49152, 49153}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DirectSourceDiscovery::plans(c.publication, c.local), c.expected);
    }
}

TEST(DirectSourceDiscoveryPlans, SpellingsOfOneIPv6HostShareTheirPorts) {
    // Both texts denote the same address, so each spelling keeps a plan of its own but carries the
    // ports of both, 50000 and 50002.
    DirectRoutePublication publication({{"2606:4700::1111", 50002}, {"2606:4700:0:0::1111", 50000}}, {});
    EXPECT_EQ(DirectSourceDiscovery::plans(publication, {}),
              (Plans{{"2606:4700:0:0::1111", {50000, 50002}}, {"2606:4700::1111", {50000, 50002}}}));
}

TEST(DirectSourceDiscovery, ARoundObservesTheFirstFourPlansAndKeepsWhatTheyFound) {
    Discovering run;
    run.sources.failing = {"10.0.0.5"};
    // One failed connection out of four does not spoil the round: three observations are kept,
    // while the diagnostics hold an entry for all four.
    EXPECT_TRUE(run.refresh(fivePlans));
    EXPECT_EQ(run.sources.calls, firstFourPlans);

    auto state = run.state();
    EXPECT_EQ(state.plans, firstFourPlans);
    EXPECT_EQ(state.observations.size(), 3u);
    EXPECT_EQ(state.attempted, run.virtualClock.now());
    EXPECT_FALSE(state.inFlight);
    std::vector<std::tuple<std::int64_t, bool, std::optional<Failure>>> entries;
    for (const auto& entry : state.diagnostics)
        entries.emplace_back(entry.addressFamily, entry.succeeded,
                             entry.failure ? std::optional(entry.failure->classification) : std::nullopt);
    // In completion order, which here is plan order.
    EXPECT_EQ(entries, (decltype(entries){{4, true, std::nullopt},
                                          {6, true, std::nullopt},
                                          {4, false, Failure::timedOut},
                                          {6, true, std::nullopt}}));
}

TEST(DirectSourceDiscovery, MeasuresEachConnectionOnTheInjectedClock) {
    Discovering run;
    // The clock moves only inside the connection, so the 250 ms measured can come from nowhere but
    // the time between its start and its answer.
    run.sources.during = [&] { run.virtualClock.advance(250ms); };
    EXPECT_TRUE(run.refresh({{"2606:4700::1111", {50000}}}));
    auto state = run.state();
    ASSERT_EQ(state.diagnostics.size(), 1u);
    EXPECT_EQ(state.diagnostics[0].elapsedMilliseconds, 250.0);
    EXPECT_EQ(state.diagnostics[0].addressFamily, 6);
}

TEST(DirectSourceDiscovery, SamePlansWaitFifteenSecondsOtherPlansRunAtOnce) {
    Discovering run;
    EXPECT_TRUE(run.refresh(firstFourPlans));
    run.virtualClock.advance(14s);
    // The comparison is made after the cut to four, so the fifth plan does not make this a new
    // set. The refused round leaves the four earlier observations in place.
    EXPECT_FALSE(run.refresh(fivePlans)) << "cut to four, these are the same plans";
    EXPECT_EQ(run.sources.calls.size(), 4u);
    EXPECT_EQ(run.state().observations.size(), 4u);

    // 14 s and 1 s make exactly fifteen, and the round is allowed: the limit itself is enough.
    run.virtualClock.advance(1s);
    EXPECT_TRUE(run.refresh(firstFourPlans));
    EXPECT_EQ(run.sources.calls.size(), 8u);

    // The address is already known, but the added port makes it a different plan, so the spacing
    // does not apply. Its single observation replaces the earlier four instead of joining them.
    const Plans other = {{"192.168.1.10", {49152, 49153}}};
    EXPECT_TRUE(run.refresh(other)) << "new plans run at once";
    EXPECT_EQ(run.sources.calls.size(), 9u);
    EXPECT_EQ(run.state().plans, other);
    EXPECT_EQ(run.state().observations.size(), 1u);
}

TEST(DirectSourceDiscovery, WorthPublishingOnlyWhenTheOldOrNewListHoldsSomething) {
    Discovering run;
    const Plans plans = {{"192.168.1.10", {49152}}, {"2606:4700::1111", {50000}}};
    run.sources.failing = {"192.168.1.10", "2606:4700::1111"};
    // Nothing was known before and nothing was found, so there is nothing to publish. The result
    // is false even though the round ran and left two diagnostics.
    EXPECT_FALSE(run.refresh(plans));
    EXPECT_EQ(run.state().diagnostics.size(), 2u);

    run.sources.failing.clear();
    run.virtualClock.advance(15s);
    EXPECT_TRUE(run.refresh(plans));

    // Now the old list holds two observations and the new one none. The result must be true, or
    // the owner would go on publishing sources that no longer answer.
    run.sources.failing = {"192.168.1.10", "2606:4700::1111"};
    run.virtualClock.advance(15s);
    EXPECT_TRUE(run.refresh(plans)) << "the earlier observations are withdrawn";
    auto state = run.state();
    EXPECT_TRUE(state.observations.empty());
    ASSERT_EQ(state.diagnostics.size(), 2u);
    EXPECT_FALSE(state.diagnostics[0].succeeded);
    EXPECT_FALSE(state.diagnostics[1].succeeded);
}

TEST(DirectSourceDiscovery, APathChangeDropsWhatWasObserved) {
    Discovering run;
    EXPECT_TRUE(run.refresh(firstFourPlans));
    auto before = run.state().generation;

    // Plays the watch reporting a new path. Observations belong to the path they were made on, so
    // they go, together with the time of the last attempt; clearing that time is what lets the
    // same plans run again without waiting.
    run.path.update();
    auto state = run.state();
    EXPECT_EQ(run.changes, 1);
    EXPECT_EQ(state.generation, before + 1);
    EXPECT_TRUE(state.observations.empty());
    EXPECT_TRUE(state.diagnostics.empty());
    EXPECT_FALSE(state.attempted.has_value());
    EXPECT_EQ(state.plans, firstFourPlans);
    EXPECT_TRUE(run.refresh(firstFourPlans)) << "a path change allows a round at once";
}

TEST(DirectSourceDiscovery, ARoundOverlappedByAPathChangeOrCloseStoresNothing) {
    struct Case {
        const char* label;
        std::function<void(Discovering&)> interruption;
    };
    const Case cases[] = {
        {"path change", [](Discovering& run) { run.path.update(); }},
        {"close", [](Discovering& run) { run.discovery->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Discovering run;
        // The interruption strikes inside each of the four connections, before it answers. Their
        // answers therefore belong to an outdated state and are discarded, and the round reports
        // false.
        run.sources.during = [&] { c.interruption(run); };
        EXPECT_FALSE(run.refresh(firstFourPlans));
        EXPECT_EQ(run.sources.calls.size(), 4u) << "the round still finishes";
        auto state = run.state();
        EXPECT_TRUE(state.observations.empty());
        EXPECT_TRUE(state.diagnostics.empty());
    }
}

TEST(DirectSourceDiscovery, ACancelledRoundStoresNothingAndEnds) {
    Discovering run;
    run.sources.waitUntilCancelled = true;
    // The round has to be stopped halfway, so the test turns its own context instead of running
    // the refresh to its end.
    runtime::asio::io_context context;
    // Stays empty if the refresh throws, so the later comparison with false also proves that a
    // cancelled round returns normally.
    std::optional<bool> result;
    auto task = runtime::spawn(context.get_executor(), [&]() -> runtime::asio::awaitable<void> {
        auto refreshing = run.discovery->refresh(firstFourPlans, run.sources.observe());
        result = co_await std::move(refreshing);
    });
    // Polling runs whatever is ready without blocking. A context that ran out of work counts as
    // stopped and must be restarted before it can be polled again. The limit on turns makes a
    // round that hangs fail the test instead of blocking it.
    auto driveUntil = [&](const std::function<bool()>& done) {
        for (int turn = 0; turn < 10'000 && !done(); ++turn) {
            context.restart();
            context.poll();
        }
        return done();
    };
    // All four calls are reached while none has been answered, which is possible only if the
    // connections of a round run side by side.
    ASSERT_TRUE(driveUntil([&] { return run.sources.calls.size() == 4; }));
    EXPECT_TRUE(run.state().inFlight);

    task.cancel();
    ASSERT_TRUE(driveUntil([&] { return task.isFinished(); }));
    EXPECT_EQ(result, false);
    auto state = run.state();
    EXPECT_FALSE(state.inFlight) << "the owner would wait forever for this round";
    EXPECT_TRUE(state.observations.empty());
    EXPECT_TRUE(state.diagnostics.empty());
    EXPECT_EQ(state.attempted, run.virtualClock.now()) << "the spacing still counts from this round";
}

TEST(DirectSourceDiscovery, CloseRefusesRoundsAndStopsWatchingOnce) {
    Discovering run;
    EXPECT_TRUE(run.refresh(firstFourPlans));
    auto before = run.state().generation;
    run.discovery->close();
    // Closing twice must stop the watch once, as the stop count below confirms.
    run.discovery->close();
    EXPECT_EQ(run.path.stops, 1);

    auto state = run.state();
    EXPECT_TRUE(state.closed);
    EXPECT_GT(state.generation, before);
    EXPECT_TRUE(state.observations.empty());
    // A minute is well past the fifteen-second spacing, so the refusal that follows can only come
    // from the close.
    run.virtualClock.advance(1min);
    EXPECT_FALSE(run.refresh(fivePlans));
    EXPECT_EQ(run.sources.calls.size(), 4u);

    run.discovery->start([] {});
    EXPECT_EQ(run.path.stops, 1) << "a closed discovery does not watch again";
}

TEST(DirectSourceDiscovery, APathUpdateAfterTheDiscoveryIsGoneStillTellsTheOwner) {
    Discovering run;
    auto update = run.path.update;
    run.discovery.reset();
    EXPECT_EQ(run.path.stops, 1) << "released, it stops watching";
    // The watch may still deliver an update after the discovery is destroyed. The handler must
    // then leave the discovery alone and yet call the owner's callback, which is why the change
    // count reaches one.
    update();
    EXPECT_EQ(run.changes, 1);
}

TEST(DirectSourceDiscovery, ByDefaultWatchesTheMachinesPathFromItsCurrentState) {
    // The real watch may report more than once, and a second set_value on a promise throws, hence
    // the once_flag. Shared ownership keeps both alive for a report that arrives as the test is
    // ending.
    struct FirstReport {
        std::once_flag once;
        std::promise<void> reported;
    };
    auto first = std::make_shared<FirstReport>();
    DirectSourceDiscovery discovery(runtime::Clock::continuous());
    discovery.start([first] { std::call_once(first->once, [&] { first->reported.set_value(); }); });
    // Blocks until the first report, which comes without a network change because the watch begins
    // by reporting the current state. Further reports may follow, so the generation is only
    // required to be at least one.
    first->reported.get_future().get();
    EXPECT_GE(discovery.snapshot().generation, 1u);
    discovery.close();
}

}  // namespace
}  // namespace vantely

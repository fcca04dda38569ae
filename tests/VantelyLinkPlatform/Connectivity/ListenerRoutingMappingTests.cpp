/*
 * Takes a listener's route mapping through start, stop, close and cancellation, with a fake
 * listener, a scripted service link and a real service client on a test loop. Starting runs the
 * listener's own start, checks its sockets against the role's port range and declares them to the
 * service; the resulting routing states flow back to the listener, which records them. Any way
 * out, failure included, ends in the state stopped and a closed listener. Declarations and
 * candidates may come after start has returned, so the tests wait for them before they look.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerMappingError.hpp"
#include "VantelyLinkPlatform/Connectivity/ListenerRouteMapping.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ListenerRoutingTesting.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ScriptedMappingLink.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::routingAdapter;
using testing::routingDemand;
using testing::routingEndpoint;
using testing::routingFailureOf;
using testing::RoutingFakeListener;
using testing::RoutingPhase;
using testing::routingService;
using testing::routingStartOf;
using testing::RoutingStatus;
using testing::routingStopOf;
using testing::routingTemporaryStopOf;
using testing::routingWorkerPort;
using testing::routingWorkerSockets;
using testing::ScriptedMappingLink;

class ListenerRoutingMappingTest : public ::testing::Test {
protected:
    // The default service has only requested the mapping, so no candidates appear unless a test
    // installs it. The instance is kept, since a new one would look like a relaunched service.
    void SetUp() override {
        link->setServiceSnapshot(routingService(link->serviceSnapshot().instance, RoutingPhase::Requested{}));
    }

    // The mapping goes first because it uses the client, and the client's close has to run to its
    // end while the loop still exists.
    void TearDown() override {
        mapping.reset();
        loop.run(client->close());
    }

    /// A mapping of `role` for `listener`, like routed preparation makes.
    void makeMapping(MappingClientRole role = MappingClientRole::worker) {
        // The close callback only counts, so closes tells how often the mapping asked the listener
        // to close. It holds the listener by shared pointer and can outlive the fixture's own
        // reference.
        mapping = ListenerRouteMapping::make(
            client, ListenerPortPolicy{role}, routingAdapter(listener), [listener = listener] { ++listener->closes; },
            ListenerRouteMapping::Context{loop.executor(), virtualClock.clock()});
    }
    void start() { loop.run(mapping->start(routingStartOf(listener))); }
    /// A worker listener started against a service that has installed its
    /// mapping, once its candidates are published.
    void startWithInstalledCandidates() {
        listener->sockets = routingWorkerSockets();
        // Set before the start, so that the declaration already meets an installed mapping.
        link->setServiceSnapshot(
            routingService(link->serviceSnapshot().instance, RoutingPhase::Installed{routingEndpoint()}));
        makeMapping();
        start();
        waitUntil([&] { return listener->lastStatus() == RoutingStatus::candidatesAvailable; }, "candidates");
    }
    // Gives the mapping error that start threw, or nothing if it succeeded.
    std::optional<ListenerMappingError> startFailure() {
        return routingFailureOf([&] { start(); });
    }
    /// The demands of the last declaration the service received.
    std::vector<MappingDemandSpec> lastDeclared() {
        // Stays empty both when the last declaration was a release and when none was sent, so a
        // test has to wait for the first declaration before an empty result proves a release.
        std::vector<MappingDemandSpec> demands;
        for (const auto& command : link->commands())
            if (const auto* declare = std::get_if<MappingCommand::Declare>(&command.value)) demands = declare->demands;
        return demands;
    }
    // Releases count as well, because a release is a declaration too: one start and one release
    // make 2.
    std::size_t declarationCount() {
        std::size_t count = 0;
        for (const auto& command : link->commands())
            if (std::holds_alternative<MappingCommand::Declare>(command.value)) ++count;
        return count;
    }
    void awaitDeclarations(std::size_t count) {
        waitUntil([&] { return declarationCount() >= count; }, "declarations");
    }

    TestLoop loop;
    runtime::VirtualClock virtualClock;
    std::shared_ptr<ScriptedMappingLink> link = std::make_shared<ScriptedMappingLink>(virtualClock.clock());
    // Must follow the link, loop and clock it is built from. It keeps the worker role even for app
    // mappings; the allowed ports come from the policy handed to the mapping.
    std::shared_ptr<MappingServiceClient> client = MappingServiceClient::make(
        {MappingClientRole::worker, MappingPolicy{}, link, loop.executor(), virtualClock.clock()});
    std::shared_ptr<RoutingFakeListener> listener = std::make_shared<RoutingFakeListener>();
    std::shared_ptr<ListenerRouteMapping> mapping;
};

// Without sockets the listener still starts, but no hello is sent and no state published, which is
// why stopped becomes revision 1 and not 2.
TEST_F(ListenerRoutingMappingTest, AnEmptySocketListStartsWithoutRoutesAndStopsAsRevisionOne) {
    makeMapping();
    start();
    EXPECT_EQ(listener->starts, 1);
    EXPECT_TRUE(listener->states().empty());
    EXPECT_EQ(link->requestCount(), 0u);

    mapping->close();
    EXPECT_EQ(listener->states(), (std::vector<ListenerRoutingState>{{RoutingStatus::stopped, {}}}));
    EXPECT_EQ(listener->revisions(), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(listener->closes, 1);
}

TEST_F(ListenerRoutingMappingTest, DeclaredSocketsPublishMappingThenTheirCandidates) {
    startWithInstalledCandidates();

    const auto states = listener->states();
    EXPECT_EQ(states.front(), (ListenerRoutingState{RoutingStatus::mapping, {}}));
    EXPECT_EQ(listener->revisions().front(), 1u);
    EXPECT_EQ(states.back().candidates,
              (std::vector<ListenerDirectCandidate>{
                  {{MappingTransport::tcp, routingWorkerPort, MappingFamily::ipv4}, routingEndpoint()}}));
    // The demands reach the service unchanged, identifiers included.
    EXPECT_EQ(lastDeclared(), listener->sockets);
}

TEST_F(ListenerRoutingMappingTest, LosingTheServiceWithdrawsTheCandidatesUntilItIsBack) {
    startWithInstalledCandidates();

    // The service is relaunched: the lost instance's states no longer count.
    link->setServiceSnapshot(routingService(UUID::random(), RoutingPhase::Installed{routingEndpoint()}));
    // The new instance has to be in place by now, or the client would reconnect to the old one.
    link->interrupt();
    // Looks through the history, as the loss may already be followed by newer states. It also has
    // to come before the next wait, which the candidates from before the loss would otherwise
    // satisfy.
    waitUntil([&] { return listener->sawStatus(RoutingStatus::serviceUnavailable); }, "service lost");
    // The client recovers at once and declares its book to the new instance.
    waitUntil([&] { return listener->lastStatus() == RoutingStatus::candidatesAvailable; }, "candidates again");
}

TEST_F(ListenerRoutingMappingTest, ClosingTwicePublishesStoppedOnce) {
    listener->sockets = routingWorkerSockets();
    makeMapping();
    start();
    mapping->close();
    mapping->close();

    const auto states = listener->states();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().status, RoutingStatus::stopped);
    EXPECT_EQ(std::count_if(states.begin(), states.end(),
                            [](const ListenerRoutingState& state) { return state.status == RoutingStatus::stopped; }),
              1);
    // The second close does not reach the listener again.
    EXPECT_EQ(listener->closes, 1);
}

TEST_F(ListenerRoutingMappingTest, StartAfterCloseOrASecondStartThrowsClosedAndClosesTheListener) {
    makeMapping();
    mapping->close();
    EXPECT_EQ(startFailure(), ListenerMappingError::closed);
    EXPECT_EQ(listener->starts, 0);
    // One close comes from close() itself and one from the refused start, which closes the
    // listener it was given even though it never ran.
    EXPECT_EQ(listener->closes, 2);

    listener->closes = 0;
    makeMapping();
    start();
    // A second start does not leave the first one running: it throws and brings the working
    // listener down to stopped.
    EXPECT_EQ(startFailure(), ListenerMappingError::closed);
    EXPECT_EQ(listener->starts, 1);
    EXPECT_GE(listener->closes, 1);
    EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
}

TEST_F(ListenerRoutingMappingTest, SocketsTheRoleMayNotUseFailTheStartAndCloseTheListener) {
    struct Case {
        std::string label;
        MappingClientRole role;
        std::vector<MappingDemandSpec> sockets;
    };
    // Its identifier is used again below with port 50001, so that row is refused for the
    // identifier, whereas the row above it repeats the socket.
    const auto duplicate = routingDemand(routingWorkerPort);
    // The range rows lie one step outside: workers may use 49152 to 57343 and apps 57344 to 65535,
    // so 49151 and 57344 fail for a worker and 57343 fails for an app.
    const std::vector<Case> cases = {
        {"worker listener on the app range", MappingClientRole::worker, {routingDemand(57344)}},
        {"worker listener below its range", MappingClientRole::worker, {routingDemand(49151)}},
        {"app listener on the worker range", MappingClientRole::app, {routingDemand(57343)}},
        {"port 0", MappingClientRole::worker, {routingDemand(0)}},
        {"the screen-sharing port", MappingClientRole::worker, {routingDemand(5900)}},
        {"port 3283", MappingClientRole::worker, {routingDemand(3283)}},
        {"one socket twice", MappingClientRole::worker, {routingDemand(50000), routingDemand(50000)}},
        {"one identifier twice",
         MappingClientRole::worker,
         {duplicate, {duplicate.id, MappingTransport::tcp, 50001, MappingFamily::ipv4}}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        listener->sockets = row.sockets;
        // The listener is shared by all rows, so its count starts again here; otherwise a close
        // from an earlier row would satisfy the check.
        listener->closes = 0;
        makeMapping(row.role);
        EXPECT_EQ(startFailure(), ListenerMappingError::invalidBinding);
        EXPECT_GE(listener->closes, 1);
        mapping.reset();
    }
    // The sockets are refused before the service is contacted, so across all rows not even a hello
    // was sent.
    EXPECT_EQ(link->requestCount(), 0u);
}

TEST_F(ListenerRoutingMappingTest, ValidationAcceptsTheRolesRangesAndAnEmptyList) {
    std::vector<MappingDemandSpec> seventeen;
    // Seventeen valid ports from 50000 to 50016, of which the first sixteen form the largest list
    // accepted; the only thing wrong with the full list is its length.
    for (std::uint16_t index = 0; index < 17; ++index) seventeen.push_back(routingDemand(50000 + index));
    std::vector<MappingDemandSpec> sixteen(seventeen.begin(), seventeen.begin() + 16);
    struct Case {
        std::string label;
        MappingClientRole role;
        std::vector<MappingDemandSpec> sockets;
        std::optional<ListenerMappingError> failure;
    };
    const std::vector<Case> cases = {
        {"empty", MappingClientRole::worker, {}, std::nullopt},
        {"worker's lowest and highest",
         MappingClientRole::worker,
         {routingDemand(49152), routingDemand(57343)},
         std::nullopt},
        {"app's lowest and highest",
         MappingClientRole::app,
         {routingDemand(57344), routingDemand(65535)},
         std::nullopt},
        {"sixteen sockets", MappingClientRole::worker, sixteen, std::nullopt},
        {"seventeen sockets", MappingClientRole::worker, seventeen, ListenerMappingError::invalidBinding},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        // Validation needs neither a listener nor a running mapping, so it is called directly.
        EXPECT_EQ(routingFailureOf([&] { ListenerRouteMapping::validate(row.sockets, ListenerPortPolicy{row.role}); }),
                  row.failure);
    }
}

TEST_F(ListenerRoutingMappingTest, AFailedListenerStartPropagatesAndClosesEverything) {
    listener->sockets = routingWorkerSockets();
    // The listener's own exception has to come out unchanged and not as a mapping error.
    listener->startFailure = std::make_exception_ptr(std::runtime_error("bind failed"));
    makeMapping();
    EXPECT_THROW(start(), std::runtime_error);
    EXPECT_GE(listener->closes, 1);
    // Sockets were set, but the failure came before they were declared, so the state mapping was
    // never published.
    EXPECT_EQ(listener->states(), (std::vector<ListenerRoutingState>{{RoutingStatus::stopped, {}}}));
    EXPECT_EQ(link->requestCount(), 0u);
}

TEST_F(ListenerRoutingMappingTest, StoppingReleasesTheDemandsBesideTheListenersStop) {
    listener->sockets = routingWorkerSockets();
    makeMapping();
    start();
    // Ensures there is something to release; otherwise the empty list checked below could mean
    // that nothing was ever declared.
    awaitDeclarations(1);

    loop.run(mapping->stop(routingStopOf(listener)));
    EXPECT_EQ(listener->stops, 1);
    EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
    EXPECT_TRUE(lastDeclared().empty()) << "the release declares the book without the listener";
}

// Declared demands turn the listener's complete into pending, while uncertain is passed on as it
// is. With nothing declared, complete stays complete.
TEST_F(ListenerRoutingMappingTest, TheTemporaryStopReportsPendingWhenDemandsWereDeclared) {
    struct Case {
        std::string label;
        std::vector<MappingDemandSpec> sockets;
        TemporarySharingCleanup listenerCleanup;
        TemporarySharingCleanup expected;
    };
    const std::vector<Case> cases = {
        {"declared, complete",
         {routingDemand(60000)},
         TemporarySharingCleanup::complete,
         TemporarySharingCleanup::pending},
        {"declared, uncertain",
         {routingDemand(60000)},
         TemporarySharingCleanup::uncertain,
         TemporarySharingCleanup::uncertain},
        {"nothing declared, complete", {}, TemporarySharingCleanup::complete, TemporarySharingCleanup::complete},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        listener->sockets = row.sockets;
        listener->stopCleanup = row.listenerCleanup;
        // The app role is needed for port 60000, which lies outside the worker range.
        makeMapping(MappingClientRole::app);
        start();
        EXPECT_EQ(loop.run(mapping->stopTemporary(routingTemporaryStopOf(listener))), row.expected);
        mapping.reset();
    }
}

TEST_F(ListenerRoutingMappingTest, AListenerClosingByItselfWithdrawsItsRoutesAndReleasesItsDemands) {
    listener->sockets = routingWorkerSockets();
    makeMapping();
    start();
    awaitDeclarations(1);

    // Nobody calls close() or stop() on the mapping here. The state is stopped as soon as this
    // returns, while the release takes a trip to the service and has to be awaited.
    listener->closeByItself();
    EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
    awaitDeclarations(2);
    waitUntil([&] { return lastDeclared().empty(); }, "the release");
}

TEST_F(ListenerRoutingMappingTest, CancellationDuringTheStartClosesEverythingAndDeclaresNothing) {
    struct Case {
        std::string label;
        /// The listener's start; it completes `underWay` once the task may be cancelled.
        std::function<asio::awaitable<void>(runtime::Completion<void> underWay)> startListener;
    };
    const std::vector<Case> cases = {
        {"while the listener starts",
         [](runtime::Completion<void> underWay) -> asio::awaitable<void> {
             // Resumed before the wait, so that the test cancels while the listener's start is
             // still suspended.
             underWay.resume();
             // Nobody completes this, so the start can end only through the cancellation.
             const runtime::Completion<void> never;
             auto waiting = never.wait();
             co_await std::move(waiting);
         }},
        {"just as the listener has started",
         [](runtime::Completion<void> underWay) -> asio::awaitable<void> {
             auto token = co_await runtime::currentCancellation();
             // The listener's start cancels its own task and then returns normally. The mapping
             // must notice the cancellation after a successful start, or it would go on to declare
             // the sockets.
             token.cancel();
             underWay.resume();
         }},
    };
    listener->sockets = routingWorkerSockets();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        listener->closes = 0;
        makeMapping();
        const runtime::Completion<void> underWay;
        // The callback refers to this row and its completion by reference, so the task has to end
        // within the iteration, which the check below waits for.
        auto task = runtime::spawn(loop.executor(), mapping->start([&] { return row.startListener(underWay); }));
        loop.run(underWay.wait());
        task.cancel();
        EXPECT_TRUE(runtime::testing::endsAborted(loop, task));
        EXPECT_GE(listener->closes, 1);
        EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
        mapping.reset();
    }
    // Covers both rows: neither moment of cancellation let a declaration out.
    EXPECT_EQ(declarationCount(), 0u);
}

TEST_F(ListenerRoutingMappingTest, ACancelledCallerNeitherStartsNorKeepsTheListener) {
    listener->sockets = routingWorkerSockets();
    makeMapping();
    auto task = runtime::spawn(loop.executor(), [this]() -> asio::awaitable<void> {
        auto token = co_await runtime::currentCancellation();
        // The task is cancelled before it calls start, so the listener must not be started. It
        // still has to be closed, because the mapping is responsible for it from the moment of the
        // call.
        token.cancel();
        auto starting = mapping->start(routingStartOf(listener));
        co_await std::move(starting);
    });
    EXPECT_TRUE(runtime::testing::endsAborted(loop, task));
    EXPECT_EQ(listener->starts, 0);
    EXPECT_GE(listener->closes, 1);
    EXPECT_EQ(listener->lastStatus(), RoutingStatus::stopped);
}

}  // namespace
}  // namespace vantely

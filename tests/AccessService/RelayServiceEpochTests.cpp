/*
 * Checks when a relay session survives the loss of a socket and when it ends. With carrier version
 * 1, losing or replacing one side closes the peer with `epochRestart`, and both sides join again
 * as re-attaching on an epoch one higher. A normal closure, a missed re-attachment, a loss past
 * the last epoch, a cancellation or a missing first join ends the session instead. Close codes
 * tell the two apart, and an exchange of data shows that a surviving session still carries. Time
 * moves only through `advanceOnceDue`, which first waits for a sleeper due at exactly the given
 * distance.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/AccessService/RelayTestPeers.hpp"

namespace vantely::testing {
namespace {

/// One chunk each way, acknowledged: the two sockets carry the session.
asio::awaitable<void> expectRelayCarriesBothWays(RelayTestSocket& host, RelayTestSocket& controller) {
    const Bytes towardsController = randomBytes(3000);
    const Bytes towardsHost = randomBytes(5000);
    // At 1024 bytes a chunk, 3000 bytes go as 1024, 1024 and 952, and 5000 bytes as four of 1024
    // and one of 904.
    auto received = co_await exchangeBothWays(host, controller, towardsController, towardsHost, 1024);
    EXPECT_EQ(received.first, towardsController);
    EXPECT_EQ(received.second, towardsHost);
}

TEST(RelayServiceEpochs, ADroppedSideAndItsPeerReattachOnOneNewEpoch) {
    // These three codes all count as a loss that can be repaired, unlike `normal`, which ends the
    // session. Each gets its own bed, so epochs start at 0 again.
    for (std::uint16_t lostWith : {websocket_close::abnormal, websocket_close::goingAway, websocket_close::noStatus}) {
        SCOPED_TRACE(lostWith);
        RelayTestBed bed;
        auto granted = bed.grant();
        bed.run([&]() -> asio::awaitable<void> {
            auto [host, controller] = co_await bed.bothJoined(granted);
            host->client().close(lostWith);
            EXPECT_EQ(co_await controller->closeCode(), websocket_close::epochRestart);

            // The side that was not lost joins first and gets epoch 1; the host, joining second,
            // must meet it there and not start epoch 2.
            auto [controllerAgain, controllerAgainReady] = co_await bed.joined(granted, RelayRole::controller, true);
            auto [hostAgain, hostAgainReady] = co_await bed.joined(granted, RelayRole::host, true);
            EXPECT_EQ(controllerAgainReady.carrierEpoch, std::optional<std::uint64_t>(1));
            EXPECT_EQ(hostAgainReady.carrierEpoch, std::optional<std::uint64_t>(1));
            co_await expectRelayCarriesBothWays(*hostAgain, *controllerAgain);
        }());
    }
}

TEST(RelayServiceEpochs, AReattachingJoinWhileTheSocketIsOpenReplacesItAndClosesOfReplacedSocketsAreIgnored) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        // No close comes before this join: the join itself replaces the open host socket and
        // starts epoch 1, which costs the controller its socket too.
        auto [hostAgain, hostAgainReady] = co_await bed.joined(granted, RelayRole::host, true);
        EXPECT_EQ(hostAgainReady.carrierEpoch, std::optional<std::uint64_t>(1));
        EXPECT_EQ(co_await host->closeCode(), websocket_close::epochRestart);
        EXPECT_EQ(co_await controller->closeCode(), websocket_close::epochRestart);
        auto [controllerAgain, controllerAgainReady] = co_await bed.joined(granted, RelayRole::controller, true);
        EXPECT_EQ(controllerAgainReady.carrierEpoch, std::optional<std::uint64_t>(1));

        // The replaced sockets' ends reach the relay, and change nothing.
        co_await host->handlerEnded();
        // Once both handlers have returned, a close counted as a new loss would already have
        // raised the epoch, and the 2 expected below would be missed.
        co_await controller->handlerEnded();
        co_await expectRelayCarriesBothWays(*hostAgain, *controllerAgain);

        // The next loss starts the very next epoch.
        auto [controllerThird, controllerThirdReady] = co_await bed.joined(granted, RelayRole::controller, true);
        EXPECT_EQ(controllerThirdReady.carrierEpoch, std::optional<std::uint64_t>(2));
        EXPECT_EQ(co_await hostAgain->closeCode(), websocket_close::epochRestart);
    }());
}

TEST(RelayServiceEpochs, ASideBackWithinTheReattachmentWindowKeepsTheSession) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        host->client().close(websocket_close::abnormal);
        EXPECT_EQ(co_await controller->closeCode(), websocket_close::epochRestart);
        auto [controllerAgain, controllerAgainReady] = co_await bed.joined(granted, RelayRole::controller, true);
        // The 30 second re-attachment limit must be the earliest sleeper before the clock moves;
        // stopping at 29 leaves the host one second to return.
        co_await bed.advanceOnceDue(30s, 29s);
        auto [hostAgain, hostAgainReady] = co_await bed.joined(granted, RelayRole::host, true);
        // Moves onto the 30 second mark, where a sleeper is still due even though the host is
        // back; its wake-up must not end the session.
        co_await bed.advanceOnceDue(1s);
        co_await expectRelayCarriesBothWays(*hostAgain, *controllerAgain);
    }());
}

TEST(RelayServiceEpochs, ThirtySecondsWithoutReattachmentEndTheSession) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        host->client().close(websocket_close::abnormal);
        EXPECT_EQ(co_await controller->closeCode(), websocket_close::epochRestart);
        auto [controllerAgain, controllerAgainReady] = co_await bed.joined(granted, RelayRole::controller, true);
        co_await bed.advanceOnceDue(30s);
        EXPECT_EQ(co_await controllerAgain->closeCode(), websocket_close::sessionEnded);

        auto late = bed.connect(static_cast<std::uint32_t>(granted.relayShard));
        // `joined` would wait for a ready message, so a join meant to fail uses `sendJoin` and
        // reads the close code. Only 30 of the grant's 60 seconds have passed, so the refusal is
        // not due to the grant's end.
        co_await late->sendJoin(RelayTestBed::allocationFor(granted, RelayRole::host), bed.host, bed.wallSeconds(),
                                reattachingPlan(true));
        EXPECT_EQ(co_await late->closeCode(), websocket_close::joinRefused);
    }());
}

TEST(RelayServiceEpochs, ALossPastTheLastEpochEndsTheSession) {
    service::RelayLimits limits;
    limits.maximumEpoch = 2;
    RelayTestBed bed(limits);
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        // With a limit of 2 the loop restarts the carrier twice, to epochs 1 and 2, each time by
        // replacing a host socket that is still open.
        for (std::uint64_t epoch = 1; epoch <= limits.maximumEpoch; ++epoch) {
            auto [hostAgain, hostAgainReady] = co_await bed.joined(granted, RelayRole::host, true);
            EXPECT_EQ(co_await controller->closeCode(), websocket_close::epochRestart);
            auto [controllerAgain, controllerAgainReady] = co_await bed.joined(granted, RelayRole::controller, true);
            EXPECT_EQ(hostAgainReady.carrierEpoch, std::optional<std::uint64_t>(epoch));
            EXPECT_EQ(controllerAgainReady.carrierEpoch, std::optional<std::uint64_t>(epoch));
            // Assigning destroys the replaced `RelayTestSocket`, whose destructor cancels its
            // handler, so nothing can be read from the old sockets after this.
            host = std::move(hostAgain);
            controller = std::move(controllerAgain);
        }
        auto beyond = bed.connect(static_cast<std::uint32_t>(granted.relayShard));
        co_await beyond->sendJoin(RelayTestBed::allocationFor(granted, RelayRole::host), bed.host, bed.wallSeconds(),
                                  reattachingPlan(true));
        // This join would need epoch 3. It gets `sessionEnded` like the two open sockets, and not
        // `joinRefused`, because it is the loss that ends the session.
        EXPECT_EQ(co_await beyond->closeCode(), websocket_close::sessionEnded);
        EXPECT_EQ(co_await host->closeCode(), websocket_close::sessionEnded);
        EXPECT_EQ(co_await controller->closeCode(), websocket_close::sessionEnded);
    }());
}

TEST(RelayServiceEpochs, ANormalClosureEndsTheSessionForThePeer) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, controller] = co_await bed.bothJoined(granted);
        host->client().close(websocket_close::normal);
        EXPECT_EQ(co_await controller->closeCode(), websocket_close::sessionEnded);
        auto again = bed.connect(static_cast<std::uint32_t>(granted.relayShard));
        co_await again->sendJoin(RelayTestBed::allocationFor(granted, RelayRole::host), bed.host, bed.wallSeconds(),
                                 reattachingPlan(true));
        EXPECT_EQ(co_await again->closeCode(), websocket_close::joinRefused);
    }());
}

TEST(RelayServiceEpochs, CancelAndEndRouteEndBothSidesAndSpareOtherSessions) {
    struct Ending {
        const char* name;
        std::function<void(const service::RelaySessions&, const service::RelaySessionGrant&)> end;
    };
    const Ending endings[] = {
        {"cancel", [](const service::RelaySessions& sessions,
                      const service::RelaySessionGrant& granted) { sessions.cancel(granted.sessionID); }},
        {"endRoute", [](const service::RelaySessions& sessions,
                        const service::RelaySessionGrant& granted) { sessions.endRoute(granted.route); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        RelayTestBed bed;
        auto ended = bed.grant();
        // Both grants name the same two devices but get a random route each, so ending one route
        // must not reach the other session through the shared host.
        auto spared = bed.grant();
        bed.run([&]() -> asio::awaitable<void> {
            auto [host, hostReady] = co_await bed.joined(ended, RelayRole::host);
            auto [controller, controllerReady] = co_await bed.joined(ended, RelayRole::controller);
            auto [otherHost, otherHostReady] = co_await bed.joined(spared, RelayRole::host);
            auto [otherController, otherControllerReady] = co_await bed.joined(spared, RelayRole::controller);
            ending.end(bed.sessions(), ended);
            EXPECT_EQ(co_await host->closeCode(), websocket_close::sessionEnded);
            EXPECT_EQ(co_await controller->closeCode(), websocket_close::sessionEnded);
            co_await expectRelayCarriesBothWays(*otherHost, *otherController);
        }());
    }
}

TEST(RelayServiceEpochs, WithoutCarrierVersionOneThereIsNoEpochAndALostSideEndsTheSession) {
    RelayTestBed bed;
    // Without a carrier version the ready messages have no epoch, so there is nothing to re-attach
    // to.
    auto granted = bed.grant(std::nullopt);
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, hostReady] = co_await bed.joined(granted, RelayRole::host);
        auto [controller, controllerReady] = co_await bed.joined(granted, RelayRole::controller);
        EXPECT_FALSE(hostReady.carrierEpoch.has_value());
        EXPECT_FALSE(controllerReady.carrierEpoch.has_value());

        auto reattaching = bed.connect(static_cast<std::uint32_t>(granted.relayShard));
        co_await reattaching->sendJoin(RelayTestBed::allocationFor(granted, RelayRole::host), bed.host,
                                       bed.wallSeconds(), reattachingPlan(true));
        EXPECT_EQ(co_await reattaching->closeCode(), websocket_close::joinRefused);
        // Unlike a re-attachment under carrier version 1, the refused join must leave the host's
        // open socket in place.
        co_await expectRelayCarriesBothWays(*host, *controller);

        host->client().close(websocket_close::abnormal);
        EXPECT_EQ(co_await controller->closeCode(), websocket_close::sessionEnded);
    }());
}

TEST(RelayServiceEpochs, ASideThatNeverJoinsBeforeTheGrantEndsEndsTheSession) {
    RelayTestBed bed;
    auto granted = bed.grant();
    bed.run([&]() -> asio::awaitable<void> {
        auto [host, hostReady] = co_await bed.joined(granted, RelayRole::host);
        // 60 seconds is the default life of a grant. The helper looks at the earliest sleeper, so
        // the host's finished 15 second join limit has to leave the clock first.
        co_await bed.advanceOnceDue(60s);
        EXPECT_EQ(co_await host->closeCode(), websocket_close::sessionEnded);
    }());
}

}  // namespace
}  // namespace vantely::testing

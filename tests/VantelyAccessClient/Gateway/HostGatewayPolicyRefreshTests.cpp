// The gateway's policy refresh: its schedule, one refresh shared by every
// caller, a stop when too little freshness is left, a slow pairing service
// that ends only the handshake that waited too long, and the open sessions it
// renews past the freshness they were admitted under.

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Gateway/GatewayTimings.hpp"
#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;

class HostGatewayPolicyRefresh : public testing::HostGatewayTest {
protected:
    std::atomic<int> serviceCalls{0};

    void SetUp() override {
        HostGatewayTest::SetUp();
        auto answer = service;
        service = [this, answer](const PolicyRefreshRequest& request) {
            ++serviceCalls;
            return answer(request);
        };
    }

    /// Bytes pass from the controller to the server and back.
    void expectRelaysBothWays(const Relayed& relayed, const Bytes& bytes) {
        run(relayed.peer.controllerEnd.sendChunk(bytes, GatewayWritePermit::unrestricted()));
        EXPECT_EQ(run(gatewayStreamOver(relayed.server).receiveExactly(bytes.size())), bytes);
        run(relayed.server->send(bytes));
        EXPECT_EQ(run(relayed.peer.controllerEnd.receiveExactly(bytes.size())), bytes);
    }
};

struct Schedule {
    std::uint16_t lifetimeSeconds;
    std::chrono::seconds nextRefreshIn;
};

TEST_F(HostGatewayPolicyRefresh, SchedulesTheNextRefreshAtFourFifthsOfTheFreshnessAtMost240SecondsAhead) {
    run(gateway->startOnDemand());
    EXPECT_EQ(policyWork(), (HostGateway::PolicyWork{true, 0, std::nullopt, 0}));
    std::uint64_t checks = 0;
    for (Schedule schedule :
         {Schedule{200, 160s}, Schedule{40, 32s}, Schedule{300, GatewayTimings::longestRefreshInterval}}) {
        lifetimeSeconds = schedule.lifetimeSeconds;
        auto now = clocks.now().instant;
        EXPECT_EQ(run(gateway->refreshPolicy()), now + std::chrono::seconds(schedule.lifetimeSeconds));
        auto work = policyWork();
        EXPECT_EQ(work.refreshAt, now + schedule.nextRefreshIn) << schedule.lifetimeSeconds;
        EXPECT_EQ(work.checks, ++checks);
    }
}

TEST_F(HostGatewayPolicyRefresh, LessThanThirtySecondsOfFreshnessStopsTheGateway) {
    run(gateway->start());
    Relayed admitted = relayedPeer();

    lifetimeSeconds = 29;
    EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { run(gateway->refreshPolicy()); }), PairingError::expired);
    EXPECT_NE(runtime::testing::failureOf(loop, admitted.serving), nullptr);
    EXPECT_FALSE(policyWork().isOpen);
}

TEST_F(HostGatewayPolicyRefresh, OverlappingCallersShareOneRefresh) {
    run(gateway->startOnDemand());
    runtime::Completion<> answer;
    std::atomic<int> asked{0};
    whileAnswering = [&]() -> runtime::asio::awaitable<void> {
        ++asked;
        co_await answer.wait();
    };
    auto first = runtime::spawn(loop.executor(), gateway->refreshPolicy());
    waitUntil([&] { return asked == 1; }, "the first refresh asks the service");
    // Tasks of one strand start in order, and so reach the gateway in order:
    // once the reading after it returns, the second caller has joined.
    auto inOrder = runtime::asio::make_strand(loop.executor());
    auto second = runtime::spawn(inOrder, gateway->refreshPolicy());
    loop.wait(runtime::spawn(inOrder, gateway->policyWork()));
    answer.resume();

    EXPECT_EQ(loop.wait(first), loop.wait(second));
    EXPECT_EQ(serviceCalls, 1);
    EXPECT_EQ(policyWork().checks, 1u);
}

// The pairing service answers only after 11 s: the handshake that waited for
// that refresh ends at its 10 s deadline, but the refresh goes on, the
// gateway stays open and an admitted session keeps relaying.
TEST_F(HostGatewayPolicyRefresh, ASlowRefreshEndsOnlyTheHandshakeWaitingForIt) {
    run(gateway->startOnDemand());
    Relayed admitted = relayedPeer();
    // The admitted handshake's deadline is judged after the banner went out,
    // and moving the clock before that would time it out; bytes through the
    // bridge show that it was judged.
    run(admitted.peer.controllerEnd.sendChunk(Bytes{'h', 'i'}, GatewayWritePermit::unrestricted()));
    EXPECT_EQ(run(gatewayStreamOver(admitted.server).receiveExactly(2)), (Bytes{'h', 'i'}));

    // The service's answer is held until the clock has moved 11 s.
    runtime::Completion<> answer;
    std::atomic<int> asked{0};
    whileAnswering = [&]() -> runtime::asio::awaitable<void> {
        ++asked;
        co_await answer.wait();
    };
    Peer late = connectPeer();
    auto waiting = serve(late);
    waitUntil([&] { return asked == 1 && clocks.continuous().sleeperCount() == 2; },
              "the late handshake refreshes the policy under its deadline");
    clocks.advance(GatewayTimings::handshakeLimit);
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(waiting); }), GatewayError::handshakeTimedOut);

    clocks.advance(1s);
    answer.resume();
    waitUntil([&] { return policyWork().checks == 2; }, "the slow refresh completes");
    EXPECT_TRUE(policyWork().isOpen);
    run(admitted.peer.controllerEnd.sendChunk(Bytes{'o', 'k'}, GatewayWritePermit::unrestricted()));
    EXPECT_EQ(run(gatewayStreamOver(admitted.server).receiveExactly(2)), (Bytes{'o', 'k'}));
    admitted.peer.pair.near->close();
    loop.wait(admitted.serving);
}

// Admitted under the first freshness deadline, a session outlives it: the
// refresh renews its lease and moves its stream's deadline to the new one.
TEST_F(HostGatewayPolicyRefresh, ARefreshRenewsAnOpenSessionThatThenOutlivesTheFirstFreshnessDeadline) {
    const auto firstDeadline = run(gateway->start());
    Relayed admitted = relayedPeer();
    // Bytes through the bridge show that the handshake's deadline was judged
    // before the clock moves.
    expectRelaysBothWays(admitted, Bytes{'h', 'i'});

    clocks.advance(200s);
    const auto renewedDeadline = run(gateway->refreshPolicy());
    ASSERT_EQ(renewedDeadline, firstDeadline + 200s);
    EXPECT_EQ(admitted.peer.deadlines->back(), renewedDeadline);

    clocks.advance(firstDeadline - clocks.now().instant + 1s);
    expectRelaysBothWays(admitted, Bytes{'o', 'k'});
    EXPECT_EQ(policyWork().connectionCount, 1);
    admitted.peer.pair.near->close();
    loop.wait(admitted.serving);
}

// A refreshed policy that revokes one of two connected devices: its
// connection closes, the other is renewed and outlives the first deadline,
// and the refresh itself succeeds.
TEST_F(HostGatewayPolicyRefresh, ARefreshClosesOnlyTheConnectionOfADeviceItRevokes) {
    const auto phone = testing::TestDevice::make("Phone", Kind::iPhone);
    group.append(group.administrator, group.admission(phone.device));
    stored = group.bundle;
    const auto firstDeadline = run(gateway->start());
    Relayed kept = relayedPeer();
    Relayed revoked = relayedPeer(phone);
    expectRelaysBothWays(kept, Bytes{'h', 'i'});
    expectRelaysBothWays(revoked, Bytes{'h', 'i'});

    clocks.advance(200s);
    group.append(group.administrator, PolicyMutation::Revoke{phone.device.id});
    const auto checksBefore = policyWork().checks;
    const auto renewedDeadline = run(gateway->refreshPolicy());
    std::ignore = runtime::testing::failureOf(loop, revoked.serving);
    EXPECT_TRUE(endsWithoutMoreBytes(revoked.peer));
    auto work = policyWork();
    EXPECT_TRUE(work.isOpen);
    EXPECT_EQ(work.connectionCount, 1);
    EXPECT_EQ(work.checks, checksBefore + 1);
    EXPECT_EQ(kept.peer.deadlines->back(), renewedDeadline);

    clocks.advance(firstDeadline - clocks.now().instant + 1s);
    expectRelaysBothWays(kept, Bytes{'o', 'k'});
    kept.peer.pair.near->close();
    loop.wait(kept.serving);
}

TEST_F(HostGatewayPolicyRefresh, StoringAPolicyMakesTheNextRefreshDueAtOnce) {
    run(gateway->startOnDemand());
    run(gateway->refreshPolicy());
    clocks.advance(5s);
    group.append(group.administrator, group.admission(testing::TestDevice::make("Phone", Kind::iPhone).device));
    run(gateway->storePolicy(group.bundle));
    EXPECT_EQ(policyWork().refreshAt, clocks.now().instant);
}

}  // namespace
}  // namespace vantely

/*
 * Tests the hand-off between code that pushes incoming peers and a single taker that awaits
 * next(). A push goes straight to a parked taker if there is one; otherwise it queues until the
 * inbox is full and then returns false. Closing ends a parked taker with nothing, closes the
 * streams still queued and turns later pushes away. The tests with a parked taker confirm it is
 * parked by calling next() a second time, which must fail with the capacity error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "VantelyAccessClient/LocalNetwork/GatewayPeerInbox.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using runtime::testing::TestLoop;
using runtime::testing::waitUntil;

/// Peers told apart by their device id, whose streams count their closes.
struct Peers {
    // Shared with every close closure, so a stream may be closed after its Peers is gone.
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);

    IncomingGatewayPeer make() const {
        GatewayByteStream stream;
        stream.close = [closes = closes] { ++*closes; };
        return IncomingGatewayPeer{stream, GatewayPeerIdentity{UUID::random(), UUID::random(), UUID::random(), {}, {}}};
    }
};

// Tests with a waiting next() run on one thread: the waiter, spawned first,
// has parked before a later call runs.

PeerTLSError peerTLSErrorOf(TestLoop& loop, const std::shared_ptr<GatewayPeerInbox>& inbox) {
    // A next() that succeeds records a failure and yields closed, which is not the capacity error
    // the callers compare with. Another exception type passes through to the test.
    try {
        loop.run(inbox->next());
    } catch (const PeerTLSFailure& failure) {
        return failure.code();
    }
    ADD_FAILURE() << "next() did not fail";
    return PeerTLSError::closed;
}

TEST(GatewayPeerInbox, HandsOutPeersInArrivalOrderAndRefusesTheNinthUntilOneIsTaken) {
    TestLoop loop;
    auto inbox = GatewayPeerInbox::create();
    Peers peers;
    std::vector<UUID> pushed;
    for (std::size_t i = 0; i < GatewayPeerInbox::capacity; ++i) {
        auto peer = peers.make();
        pushed.push_back(peer.identity.deviceID);
        EXPECT_TRUE(inbox->push(peer)) << i;
    }
    EXPECT_FALSE(inbox->push(peers.make())) << "the ninth";
    EXPECT_EQ(*peers.closes, 0) << "a refused peer is its pusher's to drop";

    auto first = loop.run(inbox->next());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->identity.deviceID, pushed[0]);
    EXPECT_TRUE(inbox->push(peers.make())) << "room again after one was taken";
    // Seven of the first eight peers are left, ahead of the one pushed after the take. The loop
    // takes those seven in order, and the extra peer stays queued for close().
    for (std::size_t i = 1; i < pushed.size(); ++i) EXPECT_EQ(loop.run(inbox->next())->identity.deviceID, pushed[i]);
    inbox->close();
}

TEST(GatewayPeerInbox, AWaitingNextGetsThePeerPushedLaterAndNothingQueues) {
    TestLoop loop(1);
    auto inbox = GatewayPeerInbox::create();
    Peers peers;
    auto waiting = runtime::spawn(loop.executor(), inbox->next());
    // The second taker's refusal shows the first one waits.
    EXPECT_EQ(peerTLSErrorOf(loop, inbox), PeerTLSError::capacity);
    auto peer = peers.make();
    EXPECT_TRUE(inbox->push(peer));
    auto handed = loop.wait(waiting);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->identity.deviceID, peer.identity.deviceID);

    // The handed peer never entered the queue: eight more fit.
    for (std::size_t i = 0; i < GatewayPeerInbox::capacity; ++i) EXPECT_TRUE(inbox->push(peers.make())) << i;
    EXPECT_FALSE(inbox->push(peers.make()));
    inbox->close();
}

TEST(GatewayPeerInbox, ClosingEndsTheWaiterClosesQueuedStreamsOnceAndRefusesLaterPeers) {
    TestLoop loop(1);
    Peers peers;
    {
        // The waiter needs an inbox of its own: while it is parked, a pushed peer would go to it
        // and nothing would queue.
        auto inbox = GatewayPeerInbox::create();
        auto waiting = runtime::spawn(loop.executor(), inbox->next());
        EXPECT_EQ(peerTLSErrorOf(loop, inbox), PeerTLSError::capacity);
        inbox->close();
        EXPECT_FALSE(loop.wait(waiting));
    }
    auto inbox = GatewayPeerInbox::create();
    for (int i = 0; i < 3; ++i) inbox->push(peers.make());
    inbox->close();
    EXPECT_EQ(*peers.closes, 3);
    inbox->close();
    EXPECT_EQ(*peers.closes, 3) << "a second close does nothing";
    EXPECT_FALSE(inbox->push(peers.make()));
    EXPECT_FALSE(loop.run(inbox->next())) << "a closed inbox answers nothing at once";
}

TEST(GatewayPeerInbox, CancellingTheWaitingTaskClosesTheInbox) {
    TestLoop loop(1);
    auto inbox = GatewayPeerInbox::create();
    auto waiting = runtime::spawn(loop.executor(), inbox->next());
    EXPECT_EQ(peerTLSErrorOf(loop, inbox), PeerTLSError::capacity);
    waiting.cancel();
    // Cancellation surfaces as TaskCancelled, whereas close() ends a waiter with an empty result.
    EXPECT_THROW(loop.wait(waiting), runtime::TaskCancelled);
    EXPECT_FALSE(inbox->push(Peers().make()));
}

}  // namespace
}  // namespace vantely

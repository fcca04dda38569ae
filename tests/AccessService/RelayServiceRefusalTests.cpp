/*
 * Checks how the relay turns away what it must not accept, and what that costs the sessions around
 * it. A well-formed join that does not fit the grant is closed with `joinRefused`, while malformed
 * joins, silence after the challenge and bad frames on a joined socket are closed with
 * `policyViolation`. The refused joins come from a table of small functions that alter a copy of a
 * proper join before it is sent. After a refused join an established session must still carry
 * data; after a bad frame the peer is closed with `epochRestart`.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/AccessService/RelayTestPeers.hpp"

namespace vantely::testing {
namespace {

/// One chunk each way, acknowledged: the two sockets carry the session.
asio::awaitable<void> expectRelaySessionUnharmed(RelayTestSocket& host, RelayTestSocket& controller) {
    const Bytes towardsController = randomBytes(700);
    const Bytes towardsHost = randomBytes(900);
    // At 512 bytes a chunk, 700 bytes go as 512 and 188, and 900 bytes as 512 and 388.
    auto received = co_await exchangeBothWays(host, controller, towardsController, towardsHost, 512);
    EXPECT_EQ(received.first, towardsController);
    EXPECT_EQ(received.second, towardsHost);
}

/// What a refused join changes from a proper first join of the host.
struct RelayJoinSpoil {
    // Cases read the tickets from here; the join itself is built from `allocation`, so a change to
    // `grant` alone is not sent.
    service::RelaySessionGrant grant;
    RelayAllocation allocation;
    std::uint32_t shard = 0;
    // `sendJoin` puts in a replaced ticket or challenge before signing, so such a join carries a
    // valid signature over wrong contents.
    RelayJoinPlan plan;
};

struct RelayJoinRefusal {
    const char* name;
    std::function<void(RelayJoinSpoil&, const RelayTestBed&)> spoil;
};

TEST(RelayServiceRefusals, EveryJoinThatDoesNotProveItsSideIsRefusedAndOtherSessionsGoOn) {
    RelayTestBed bed;
    auto established = bed.grant();
    // Expires 0 seconds from now, and the clock does not move in this test, so the join arrives in
    // the very second of `expiresAt` and is already too late.
    auto lateGrant = bed.grant(1, 0);
    const RelayJoinRefusal refusals[] = {
        {"another ticket", [](RelayJoinSpoil& join, const RelayTestBed&) { join.plan.ticket = randomBytes(32); }},
        {"the controller's ticket",
         [](RelayJoinSpoil& join, const RelayTestBed&) { join.plan.ticket = join.grant.controllerTicket; }},
        {"a short ticket",
         [](RelayJoinSpoil& join, const RelayTestBed&) {
             // Every byte sent matches the host's ticket; only the missing last one makes it
             // wrong.
             join.plan.ticket = Bytes(join.grant.hostTicket.begin(), join.grant.hostTicket.end() - 1);
         }},
        {"signed by a stranger",
         [](RelayJoinSpoil& join, const RelayTestBed&) {
             join.plan.signedBy = RelayTestDevice::make("Stranger", PairingDevice::Kind::mac);
         }},
        {"signed by the controller",
         [](RelayJoinSpoil& join, const RelayTestBed& bed) { join.plan.signedBy = bed.controller; }},
        {"a broken signature", [](RelayJoinSpoil& join, const RelayTestBed&) { join.plan.spoilSignature = true; }},
        {"another shard",
         [](RelayJoinSpoil& join, const RelayTestBed&) {
             // The modulo wraps the last shard to 0, so the number stays one the service has.
             join.shard = (join.shard + 1) % service::RelayService::shardCount;
         }},
        {"a stale challenge", [](RelayJoinSpoil& join, const RelayTestBed&) { join.plan.challenge = randomBytes(32); }},
        {"an unknown session",
         [](RelayJoinSpoil& join, const RelayTestBed&) { join.allocation.sessionID = UUID::random(); }},
        {"a first join marked as re-attaching",
         [](RelayJoinSpoil& join, const RelayTestBed&) { join.plan.reattaching = true; }},
        {"a second first join of a joined side",
         [&](RelayJoinSpoil& join, const RelayTestBed&) {
             join.grant = established;
             join.allocation = RelayTestBed::allocationFor(established, RelayRole::host);
         }},
        {"a first join after the grant's end",
         [&](RelayJoinSpoil& join, const RelayTestBed&) {
             join.grant = lateGrant;
             join.allocation = RelayTestBed::allocationFor(lateGrant, RelayRole::host);
             join.shard = static_cast<std::uint32_t>(lateGrant.relayShard);
         }},
    };

    bed.run([&]() -> asio::awaitable<void> {
        auto [host, hostReady] = co_await bed.joined(established, RelayRole::host);
        auto [controller, controllerReady] = co_await bed.joined(established, RelayRole::controller);
        // Stays unjoined through the whole loop, so it can show at the end that its tickets still
        // work.
        auto pending = bed.grant();
        for (const RelayJoinRefusal& refusal : refusals) {
            SCOPED_TRACE(refusal.name);
            RelayJoinSpoil join{pending, RelayTestBed::allocationFor(pending, RelayRole::host),
                                static_cast<std::uint32_t>(pending.relayShard), {}};
            refusal.spoil(join, bed);
            auto socket = bed.connect(join.shard);
            co_await socket->sendJoin(join.allocation, bed.host, bed.wallSeconds(), join.plan);
            EXPECT_EQ(co_await socket->closeCode(), websocket_close::joinRefused);
            co_await expectRelaySessionUnharmed(*host, *controller);
        }
        // The refusals used up nothing of the pending session.
        auto [pendingHost, pendingHostReady] = co_await bed.joined(pending, RelayRole::host);
        auto [pendingController, pendingControllerReady] = co_await bed.joined(pending, RelayRole::controller);
        co_await expectRelaySessionUnharmed(*pendingHost, *pendingController);
    }());
}

TEST(RelayServiceRefusals, AJoinThatIsNoSignedJoinMessageIsAViolation) {
    struct Malformed {
        const char* name;
        Bytes message;
        bool binary;
    };
    const Malformed cases[] = {
        {"text", bytesOf("{}"), false},
        {"not JSON", bytesOf("join"), true},
        {"empty", Bytes{}, true},
        {"JSON of another shape", bytesOf(R"({"payload":{}})"), true},
        {"over 4096 bytes", Bytes(4097, ' '), true},
    };
    // No session is granted on this bed, so the message alone decides the outcome.
    RelayTestBed bed;
    bed.run([&]() -> asio::awaitable<void> {
        for (const Malformed& malformed : cases) {
            SCOPED_TRACE(malformed.name);
            auto socket = bed.connect(0);
            // The challenge has to be read first, as `closeCode` fails the test on a pending
            // message.
            RelayChallenge challenge = co_await socket->challenge();
            EXPECT_EQ(challenge.nonce.size(), 32u);
            co_await socket->send(malformed.message, malformed.binary);
            EXPECT_EQ(co_await socket->closeCode(), websocket_close::policyViolation);
        }
    }());
}

TEST(RelayServiceRefusals, ASocketThatDoesNotJoinInFifteenSecondsIsClosed) {
    RelayTestBed bed;
    bed.run([&]() -> asio::awaitable<void> {
        auto socket = bed.connect(3);
        co_await socket->challenge();
        // Moves on only once the earliest sleeper is due in exactly 15 seconds, so the join limit
        // is already running.
        co_await bed.advanceOnceDue(15s);
        EXPECT_EQ(co_await socket->closeCode(), websocket_close::policyViolation);
    }());
}

TEST(RelayServiceRefusals, EveryFrameOutsideTheProtocolEndsItsSocketAndRestartsTheCarrier) {
    struct Violation {
        const char* name;
        /// Sends the violation from the host, after `chunk` went from the controller to it.
        std::function<asio::awaitable<void>(RelayTestSocket& host, const Bytes& tag)> send;
    };
    auto sending = [](Bytes message, bool binary = true) {
        // A lambda coroutine's captures live in the lambda and not in the coroutine's frame;
        // `violations` keeps it alive while `send` is awaited.
        return [message, binary](RelayTestSocket& host, const Bytes&) -> asio::awaitable<void> {
            co_await host.send(message, binary);
        };
    };
    Bytes emptyAcknowledgement(relay_frame::acknowledgementBytes, 0);
    emptyAcknowledgement[0] = relay_frame::acknowledgementType;
    // The oversized data is filled with 0x00 and the short acknowledgement with 0x01, so their
    // first byte is a proper type and only the length is off. An acknowledgement is 33 bytes, the
    // type and a 32 byte tag, so the short one has 32 and the long one 34.
    const Violation violations[] = {
        {"text", sending(Bytes{0x00, 0x01}, false)},
        {"an empty message", sending(Bytes{})},
        {"an unknown frame type", sending(Bytes{0x02, 0x01})},
        {"data without payload", sending(Bytes{0x00})},
        {"data over 65536 bytes", sending(Bytes(relay_frame::maximumSentFrameBytes + 1, 0x00))},
        {"a short acknowledgement", sending(Bytes(relay_frame::acknowledgementBytes - 1, 0x01))},
        {"a long acknowledgement",
         [](RelayTestSocket& host, const Bytes& tag) -> asio::awaitable<void> {
             Bytes frame{relay_frame::acknowledgementType};
             append(frame, tag);
             frame.push_back(0);
             co_await host.send(std::move(frame));
         }},
        {"an acknowledgement of another tag",
         [](RelayTestSocket& host, const Bytes& tag) -> asio::awaitable<void> {
             Bytes other = tag;
             // Flipping one bit keeps the length right, so only the comparison with the
             // outstanding tag can fail.
             other[0] ^= 0x01;
             co_await host.acknowledge(other);
         }},
        {"an acknowledgement with nothing outstanding",
         [](RelayTestSocket& host, const Bytes& tag) -> asio::awaitable<void> {
             // The first acknowledgement is valid and settles the only delivered chunk; the second
             // has nothing left to match.
             co_await host.acknowledge(tag);
             co_await host.acknowledge(tag);
         }},
    };
    RelayTestBed bed;
    bed.run([&]() -> asio::awaitable<void> {
        for (const Violation& violation : violations) {
            SCOPED_TRACE(violation.name);
            // A violation restarts that session's carrier, so the next case gets a session of its
            // own.
            auto granted = bed.grant();
            auto [host, controller] = co_await bed.bothJoined(granted);
            const Bytes chunk = randomBytes(64);
            // Gives the host a genuine tag, which the acknowledgement cases lengthen, alter or use
            // twice.
            co_await controller->sendChunk(chunk);
            auto delivered = co_await host->receiveChunk();
            co_await violation.send(*host, delivered.second);
            EXPECT_EQ(co_await host->closeCode(), websocket_close::policyViolation);
            // What the relay passed on before the violation (a first, valid acknowledgement) may come first.
            EXPECT_EQ(co_await controller->closeCode(true), websocket_close::epochRestart);
        }
    }());
}

}  // namespace
}  // namespace vantely::testing

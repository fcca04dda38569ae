/*
 * Exercises OpaqueRelayStream first with scripted callbacks and then over loopback TCP.
 * ScriptedRelayStream and SendScript supply the receive, send, close and finishWrites functions
 * and count the calls, so a test can compare what the code under test did with what the peer was
 * given. The bridge tests join two such streams and look at the messages, finishes and closes on
 * both sides. Tests that cancel from outside first wait for a counter to show that the operation
 * has begun. The TCP tests put the bridge between two connections and watch the far ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/support/FailureCase.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Net/TCPConnection.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::endsAborted;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;

/// A relay stream whose peer the test plays: messages and the end of stream
/// are pushed in; what the bridge sends, finishes and closes is recorded.
/// Closing ends a pending receive with a failure, as a broken channel would.
class ScriptedRelayStream {
public:
    // The state sits behind a shared pointer because the callbacks handed out by stream() hold it
    // too, so the test and the stream see the same queue and counters.
    ScriptedRelayStream() : state_(std::make_shared<State>()) {}

    void push(Bytes message) const { state_->incoming.yield(std::move(message)); }
    // An empty optional inside the queue stands for an orderly end of stream. It differs from
    // finishing the queue itself, which close does and which the receiver reports as a failure.
    void pushEnd() const { state_->incoming.yield(std::nullopt); }

    OpaqueRelayStream stream() const {
        auto state = state_;
        return OpaqueRelayStream{
            .receive = [state]() -> awaitable<std::optional<Bytes>> {
                // Counted before the wait begins, so a test that sees the number rise knows the
                // receive callback has been entered.
                ++state->receives;
                auto next = co_await state->incoming.next();
                // The outer optional is empty once the queue has finished. The check of closes
                // also refuses a message that was still queued when the stream was closed.
                if (!next || state->closes > 0) throw PairingFailure(PairingError::unavailable);
                // What remains is the inner optional: a message, or nothing for the end pushed by
                // pushEnd().
                co_return std::move(*next);
            },
            .send = [state](Bytes message) -> awaitable<void> {
                if (state->closes > 0) throw PairingFailure(PairingError::unavailable);
                // The test thread may read the list through sent() while the loop appends, so both
                // take the mutex. Nothing is awaited while the lock is held.
                std::lock_guard lock(state->mutex);
                state->sent.push_back(std::move(message));
                co_return;
            },
            .close =
                [state] {
                    // The count rises before the queue finishes, so a receive woken by finish()
                    // already sees the stream as closed.
                    ++state->closes;
                    state->incoming.finish();
                },
            .finishWrites = [state]() -> awaitable<void> {
                ++state->finishes;
                co_return;
            },
        };
    }

    std::vector<Bytes> sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }
    int receives() const { return state_->receives; }
    int closes() const { return state_->closes; }
    int finishes() const { return state_->finishes; }

private:
    struct State {
        runtime::AsyncStream<std::optional<Bytes>> incoming;
        std::mutex mutex;
        std::vector<Bytes> sent;
        std::atomic<int> receives{0};
        std::atomic<int> closes{0};
        std::atomic<int> finishes{0};
    };
    std::shared_ptr<State> state_;
};

TEST(OpaqueRelayStream, CarriesMessagesOfOneToSixtyFourKibibytes) {
    TestLoop loop;
    struct Case {
        std::size_t size;
        std::optional<PairingError> failure;
    };
    // The limits are tried from both sides: 1 and 65536 bytes pass, 0 and 65537 fail with
    // capacity.
    for (auto [size, failure] : {Case{OpaqueRelayStream::maximumMessageSize, std::nullopt}, Case{1, std::nullopt},
                                 Case{OpaqueRelayStream::maximumMessageSize + 1, PairingError::capacity},
                                 Case{0, PairingError::capacity}}) {
        ScriptedRelayStream script;
        auto stream = script.stream();
        Bytes message(size, 0x42);
        EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { loop.run(stream.sendMessage(message)); }), failure) << size;
        // A refused message must not reach the send callback at all, so the record stays empty.
        EXPECT_EQ(script.sent().size(), failure ? 0u : 1u) << size;
        // Pushed straight into the script, past sendMessage, so that receiveMessage has to apply
        // the size limits by itself.
        script.push(message);
        std::optional<Bytes> received;
        EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { received = loop.run(stream.receiveMessage()); }), failure) << size;
        if (!failure) {
            EXPECT_EQ(received, message);
        }
    }
}

TEST(OpaqueRelayStream, ReceiveMessageGivesNothingAtTheEndOfStream) {
    TestLoop loop;
    ScriptedRelayStream script;
    script.pushEnd();
    EXPECT_FALSE(loop.run(script.stream().receiveMessage()));
}

TEST(OpaqueRelayStream, CancellingAPendingReceiveClosesTheStreamOnce) {
    TestLoop loop;
    ScriptedRelayStream script;
    auto task = runtime::spawn(loop.executor(), script.stream().receiveMessage());
    // Cancelling earlier could hit a task that has not yet called receive, and then there would be
    // no pending receive to close.
    waitUntil([&] { return script.receives() == 1; }, "receive pending");
    task.cancel();
    EXPECT_TRUE(endsAborted(loop, task));
    EXPECT_EQ(script.closes(), 1);
}

/// A relay stream whose send the test controls: it either waits until the
/// stream is closed and then fails, as a channel that takes nothing more
/// would, or takes the message and meanwhile the sending task is cancelled.
struct SendScript {
    // In the first case the send can end only through close. In the second it succeeds, and the
    // cancellation has to be noticed after it returns.
    enum class Send { waitsUntilClosed, cancelledWhileSending };

    explicit SendScript(Send behaviour) : behaviour(behaviour) {}

    // The callbacks capture this, so the script must outlive the stream and any task that uses it.
    OpaqueRelayStream stream() {
        return OpaqueRelayStream{
            .receive = []() -> awaitable<std::optional<Bytes>> { co_return std::nullopt; },
            .send = [this](Bytes message) -> awaitable<void> {
                ++sends;
                if (behaviour == Send::waitsUntilClosed) {
                    co_await closed.wait();
                    throw PairingFailure(PairingError::unavailable);
                }
                // Stored before the cancellation, so the test can tell that the message had
                // already been handed over.
                taken = std::move(message);
                // This is the token of the task running the send, so the send cancels its own
                // caller and then returns normally.
                auto token = co_await runtime::currentCancellation();
                token.cancel();
            },
            .close =
                [this] {
                    ++closes;
                    // Wakes a send waiting on closed, which then throws unavailable.
                    closed.resume();
                },
            .finishWrites = []() -> awaitable<void> { co_return; },
        };
    }

    const Send behaviour;
    runtime::Completion<> closed;
    std::atomic<int> sends{0};
    std::atomic<int> closes{0};
    Bytes taken;
};

TEST(OpaqueRelayStream, CancellingASendClosesTheStreamOnceAndFailsWithTheCancellation) {
    TestLoop loop;
    for (auto behaviour : {SendScript::Send::waitsUntilClosed, SendScript::Send::cancelledWhileSending}) {
        SendScript script(behaviour);
        auto task = runtime::spawn(loop.executor(), script.stream().sendMessage(bytesOf("message")));
        // Only the waiting send is cancelled from outside; the other one cancels itself while it
        // runs.
        if (behaviour == SendScript::Send::waitsUntilClosed) {
            waitUntil([&] { return script.sends == 1; }, "send pending");
            task.cancel();
        }
        // The waiting send fails with unavailable once closed, yet the task must end as aborted:
        // the cancellation takes precedence over the error it provoked.
        EXPECT_TRUE(endsAborted(loop, task)) << int(behaviour);
        EXPECT_EQ(script.closes, 1) << int(behaviour);
        if (behaviour == SendScript::Send::cancelledWhileSending) {
            EXPECT_EQ(script.taken, bytesOf("message")) << "handed to send before the cancellation";
        }
    }
}

TEST(OpaqueRelayStreamBridge, EndOfStreamOnOneSideFinishesTheOtherAndCutsIt) {
    TestLoop loop;
    ScriptedRelayStream a;
    ScriptedRelayStream b;
    a.push(bytesOf("from a"));
    a.pushEnd();
    // B never sends, so the direction from B to A is still waiting when A ends. The bridge can
    // return only because closing breaks that receive, and the resulting unavailable must not come
    // out of run().
    loop.run(OpaqueRelayStream::bridge(a.stream(), b.stream()));
    EXPECT_EQ(b.sent(), std::vector<Bytes>{bytesOf("from a")});
    EXPECT_EQ(b.finishes(), 1);
    // No end of stream came from B, so A's writes are cut by the close and not finished.
    EXPECT_EQ(a.finishes(), 0);
    // Closing may be repeated, so the bridge tests set a lower bound where the single-stream tests
    // demand exactly one close.
    EXPECT_GE(a.closes(), 2);
    EXPECT_GE(b.closes(), 2);
    // What B's peer sends now reaches nobody.
    b.push(bytesOf("too late"));
    EXPECT_TRUE(a.sent().empty());
}

TEST(OpaqueRelayStreamBridge, ForwardsEachMessageWhole) {
    TestLoop loop;
    ScriptedRelayStream a;
    ScriptedRelayStream b;
    // Smallest, largest and an uneven size, each with its own fill byte. Comparing the whole list
    // catches messages that were merged, split or reordered. They travel from B to A, the opposite
    // way to the test above.
    std::vector<Bytes> messages{Bytes(1, 1), Bytes(65536, 2), Bytes(700, 3)};
    for (const auto& message : messages) b.push(message);
    b.pushEnd();
    loop.run(OpaqueRelayStream::bridge(a.stream(), b.stream()));
    EXPECT_EQ(a.sent(), messages);
    EXPECT_EQ(a.finishes(), 1);
}

TEST(OpaqueRelayStreamBridge, EndsWithTheFirstFailure) {
    TestLoop loop;
    ScriptedRelayStream a;
    ScriptedRelayStream b;
    // One byte over the limit. The close that follows makes the other direction fail with
    // unavailable, but the bridge must still report capacity, the failure that came first.
    a.push(Bytes(65537, 9));
    EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { loop.run(OpaqueRelayStream::bridge(a.stream(), b.stream())); }),
              PairingError::capacity);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_GE(a.closes(), 2);
    EXPECT_GE(b.closes(), 2);
}

TEST(OpaqueRelayStreamBridge, BetweenSilentPeersWaitsUntilCancelled) {
    TestLoop loop;
    ScriptedRelayStream a;
    ScriptedRelayStream b;
    auto bridge = runtime::spawn(loop.executor(), OpaqueRelayStream::bridge(a.stream(), b.stream()));
    // Each side has one receive under way, so the cancellation meets both directions while they
    // wait.
    waitUntil([&] { return a.receives() == 1 && b.receives() == 1; }, "both directions wait");
    EXPECT_FALSE(bridge.isFinished());
    bridge.cancel();
    EXPECT_TRUE(endsAborted(loop, bridge));
    EXPECT_GE(a.closes(), 2);
    EXPECT_GE(b.closes(), 2);
}

/// A relay stream over a TCP connection, as the loopback channel is one;
/// `receives` counts the receives begun.
OpaqueRelayStream relayStreamOver(std::shared_ptr<net::TCPConnection> connection,
                                  std::shared_ptr<std::atomic<int>> receives = std::make_shared<std::atomic<int>>()) {
    // Each callback holds the connection, which keeps it alive as long as the stream. TCP keeps no
    // message boundaries, so a receive yields whatever piece arrives, with the maximum message
    // size passed as its bound.
    return OpaqueRelayStream{
        .receive =
            [connection, receives] {
                // Counted when the callback is called. Two streams given the same counter add up
                // in it.
                ++*receives;
                return connection->receive(OpaqueRelayStream::maximumMessageSize);
            },
        .send = [connection](Bytes message) { return connection->send(std::move(message)); },
        .close = [connection] { connection->close(); },
        .finishWrites = [connection] { return connection->finishWrites(); },
    };
}

/// SHA-256 and length of the bytes that passed one end.
struct TransferDigest {
    // The hash runs over the bytes in sequence, so both ends agree even when the data was cut into
    // different pieces on the way.
    crypto::SHA256Hasher hasher;
    std::uint64_t count = 0;

    void update(ByteView bytes) {
        hasher.update(bytes);
        count += bytes.size();
    }
};

/// Two loopback TCP connections, each with the bridge's end and the test's.
struct SplicedConnections {
    // The source is connected to bridgeA and the sink to bridgeB; the bridge joins the two inner
    // ends.
    std::shared_ptr<net::TCPConnection> source, bridgeA, bridgeB, sink;

    static awaitable<SplicedConnections> open() {
        auto executor = co_await runtime::asio::this_coro::executor;
        net::TCPLoopbackListener first(executor);
        net::TCPLoopbackListener second(executor);
        runtime::asio::ip::tcp::endpoint loopback(runtime::asio::ip::address_v4::loopback(), 0);
        SplicedConnections connections;
        loopback.port(first.port());
        // Connecting before accepting works within one coroutine because a listening socket queues
        // the connection until accept takes it.
        connections.source = co_await net::TCPConnection::connect(executor, loopback);
        connections.bridgeA = co_await first.accept();
        loopback.port(second.port());
        connections.sink = co_await net::TCPConnection::connect(executor, loopback);
        connections.bridgeB = co_await second.accept();
        co_return connections;
    }
};

TEST(OpaqueRelayStreamBridge, Splices128MebibytesBetweenTwoTCPConnections) {
    constexpr std::uint64_t total = std::uint64_t(128) << 20;
    constexpr std::size_t chunk = 64 * 1024;
    // 134217728 bytes in pieces of 65536 make 2048 chunks.
    constexpr std::size_t chunks = total / chunk;
    TestLoop loop;
    auto connections = loop.run(SplicedConnections::open());
    auto bridge = runtime::spawn(loop.executor(), OpaqueRelayStream::bridge(relayStreamOver(connections.bridgeA),
                                                                            relayStreamOver(connections.bridgeB)));
    TransferDigest sent;
    TransferDigest received;
    auto writer = runtime::spawn(loop.executor(), [&]() -> awaitable<void> {
        // Varied data without generating all of it as randomness: a random
        // pool read at a moving offset, each chunk stamped with its number.
        Bytes pool = randomBytes(1 << 20);
        for (std::size_t index = 0; index < chunks; ++index) {
            // The modulus of 983040 keeps offset plus chunk inside the pool. Chunk 239 starts at
            // 979661, and chunk 240 wraps round to 720.
            std::size_t offset = (index * 4099) % (pool.size() - chunk);
            Bytes message(pool.begin() + offset, pool.begin() + offset + chunk);
            // Writes the number with its lowest byte first: chunk 258 begins with 2, 1, 0. Chunks
            // cut from the same place in the pool would still differ, so a swapped or repeated one
            // changes the digest.
            for (std::size_t i = 0; i < sizeof index; ++i) message[i] = std::uint8_t(index >> (8 * i));
            // Hashed before the send, which moves the message away.
            sent.update(message);
            co_await connections.source->send(std::move(message));
        }
        // This end of stream passes through the bridge to the sink, where it stops the reader's
        // loop.
        co_await connections.source->finishWrites();
    });
    // Runs alongside the writer, since the sockets cannot buffer the whole transfer and an unread
    // sink would stall it.
    auto reader = runtime::spawn(loop.executor(), [&]() -> awaitable<void> {
        while (auto bytes = co_await connections.sink->receive(chunk)) received.update(*bytes);
    });
    loop.wait(writer);
    loop.wait(reader);
    loop.wait(bridge);
    EXPECT_EQ(sent.count, total);
    EXPECT_EQ(received.count, sent.count);
    EXPECT_EQ(received.hasher.finish(), sent.hasher.finish());
    connections.source->close();
    connections.sink->close();
}

TEST(OpaqueRelayStreamBridge, CancellingItClosesBothTCPEnds) {
    TestLoop loop;
    // This struct keeps its own references to both bridge ends, so they are not destroyed along
    // with the bridge. The far ends see a close only if the bridge closes them explicitly.
    auto connections = loop.run(SplicedConnections::open());
    auto receives = std::make_shared<std::atomic<int>>(0);
    auto bridge = runtime::spawn(loop.executor(),
                                 OpaqueRelayStream::bridge(relayStreamOver(connections.bridgeA, receives),
                                                           relayStreamOver(connections.bridgeB, receives)));
    // Both streams share the counter, so 2 means that a receive has begun in each direction.
    waitUntil([&] { return *receives == 2; }, "both directions wait");
    // Each far end waits for bytes that never come; only the bridge's closing ends the wait.
    auto endOf = [&](std::shared_ptr<net::TCPConnection> connection) {
        return runtime::spawn(loop.executor(), [connection]() -> awaitable<bool> {
            try {
                auto bytes = co_await connection->receive(16);
                // True for an orderly end of stream, false if bytes arrived.
                co_return !bytes;
            } catch (const boost::system::system_error& error) {
                // A close may also reach the peer as a reset, which counts as closed; other errors
                // do not.
                co_return error.code() == runtime::asio::error::connection_reset;
            }
        });
    };
    auto sourceEnd = endOf(connections.source);
    auto sinkEnd = endOf(connections.sink);
    bridge.cancel();
    EXPECT_TRUE(endsAborted(loop, bridge));
    EXPECT_TRUE(loop.wait(sourceEnd));
    EXPECT_TRUE(loop.wait(sinkEnd));
    connections.source->close();
    connections.sink->close();
}

}  // namespace
}  // namespace vantely

/*
 * Drives a GatewayByteStream over a scripted transport and checks what it enforces between its
 * caller and that transport. Lengths out of range are refused before the script sees them, replies
 * are measured against the length asked for, and a cancel or a close ends a pending receive. The
 * script keeps the asked lengths, the sent chunks and the number of closes, which the tests read
 * once the loop has run the operation. The write permit is tested alone and through sendChunk,
 * where an expired admission stops the write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/FailureCase.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/AdmissionOnVirtualClock.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::testing::endsAborted;
using runtime::testing::TestLoop;
using runtime::testing::waitUntil;
using testing::ScriptedGatewayStream;
using testing::AdmissionOnVirtualClock;

Bytes filled(std::size_t count, std::uint8_t value = 0x5a) { return Bytes(count, value); }

/// A stream's own chunk limit: a peer's leg and a local TCP leg.
constexpr std::size_t chunkLimits[] = {GatewayByteStream::maximumChunkLength,
                                       GatewayByteStream::maximumLocalChunkLength};

// The limit is a field of each stream, so both values are tried: for a limit L, 0 and L + 1 are
// refused and L itself passes.
TEST(GatewayByteStream, ReceiveChunkRefusesLengthsOutsideOneToTheStreamsChunkLimit) {
    TestLoop loop;
    for (std::size_t limit : chunkLimits) {
        for (std::size_t length : {std::size_t(0), limit + 1}) {
            // One reply is queued because a script without replies leaves a receive pending. A bad
            // length that got through would then fail the expectation instead of hanging the loop.
            ScriptedGatewayStream script({filled(1)});
            auto stream = script.stream();
            stream.chunkLimit = limit;
            EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.run(stream.receiveChunk(length)); }),
                      GatewayError::adapterViolation)
                << length;
            // An empty record shows that the length is checked before the transport is asked, so
            // no bytes are taken from it and lost.
            EXPECT_TRUE(script.asked().empty()) << length;
        }
        ScriptedGatewayStream script({filled(limit)});
        auto stream = script.stream();
        stream.chunkLimit = limit;
        auto chunk = loop.run(stream.receiveChunk(limit));
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->size(), limit);
    }
}

// One scripted answer and what must come of it. An absent reply is the end of the stream, and an
// absent failure means the reply has to come back unchanged.
struct ReplyCase {
    const char* name;
    std::optional<Bytes> reply;
    std::optional<GatewayError> failure;

    // GoogleTest finds this by argument lookup and prints the case name instead of the raw
    // parameter.
    friend void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }
};

class ReceiveChunkReplies : public ::testing::TestWithParam<ReplyCase> {};

// Every case asks for 8 bytes. Replies of 0 and 10 bytes are violations, 3 and 8 bytes pass, and
// the end of the stream passes as an empty optional. The single entry in the asked list shows that
// neither a bad nor a short reply leads to a second ask.
TEST_P(ReceiveChunkReplies, AreCheckedAgainstTheAskedLength) {
    TestLoop loop;
    ScriptedGatewayStream script({GetParam().reply});
    auto stream = script.stream();
    std::optional<Bytes> received;
    auto failure = testing::failureCaseOf<GatewayError>([&] { received = loop.run(stream.receiveChunk(8)); });
    EXPECT_EQ(failure, GetParam().failure);
    // After a failure nothing was assigned to the received value while the parameter still holds
    // the bad reply, so the two are compared only on success.
    if (!failure) {
        EXPECT_EQ(received, GetParam().reply);
    }
    EXPECT_EQ(script.asked(), std::vector<std::size_t>{8});
}

// The last argument names each test after its case, so those names must be unique and fit for a
// GoogleTest identifier.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReceiveChunkReplies,
    ::testing::Values(ReplyCase{"empty", Bytes{}, GatewayError::adapterViolation},
                      ReplyCase{"longerThanAsked", filled(10), GatewayError::adapterViolation},
                      ReplyCase{"endOfStream", std::nullopt, std::nullopt},
                      ReplyCase{"exactlyAsked", filled(8), std::nullopt},
                      ReplyCase{"shorter", filled(3), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The same bounds as for receiving, with the script's sent list as proof that a refused chunk
// never reached the transport.
TEST(GatewayByteStream, SendChunkRefusesEmptyAndOversizedChunksBeforeSending) {
    TestLoop loop;
    for (std::size_t limit : chunkLimits) {
        for (std::size_t size : {std::size_t(0), limit + 1}) {
            ScriptedGatewayStream script;
            auto stream = script.stream();
            stream.chunkLimit = limit;
            EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] {
                          loop.run(stream.sendChunk(filled(size), GatewayWritePermit::unrestricted()));
                      }),
                      GatewayError::adapterViolation)
                << size;
            EXPECT_TRUE(script.sent().empty());
        }
        ScriptedGatewayStream script;
        auto stream = script.stream();
        stream.chunkLimit = limit;
        loop.run(stream.sendChunk(filled(limit), GatewayWritePermit::unrestricted()));
        // A chunk of exactly the limit goes out whole, as one send.
        ASSERT_EQ(script.sent().size(), 1u);
    }
}

// The first reply has 5 of the 12 bytes, so the second ask is for the remaining 7 and cannot run
// into whatever follows on the stream.
TEST(GatewayByteStream, ReceiveExactlyGathersShortReplies) {
    TestLoop loop;
    ScriptedGatewayStream script({bytesOf("RFB 0"), bytesOf("03.008\n")});
    auto stream = script.stream();
    EXPECT_EQ(loop.run(stream.receiveExactly(12)), bytesOf("RFB 003.008\n"));
    EXPECT_EQ(script.asked(), (std::vector<std::size_t>{12, 7}));
}

// Five bytes arrive before the end. The caller gets a failure rather than the partial data.
TEST(GatewayByteStream, ReceiveExactlyFailsClosedWhenTheStreamEndsEarly) {
    TestLoop loop;
    ScriptedGatewayStream script({filled(5), std::nullopt});
    auto stream = script.stream();
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.run(stream.receiveExactly(12)); }), GatewayError::closed);
}

// Each ask is the smaller of what is missing and the chunk limit: 65536 first, then 70000 - 65536
// = 4464.
TEST(GatewayByteStream, ReceiveExactlyAsksForAtMostOneChunkAtATime) {
    TestLoop loop;
    ScriptedGatewayStream script({filled(65536), filled(4464)});
    auto stream = script.stream();
    EXPECT_EQ(loop.run(stream.receiveExactly(70000)).size(), 70000u);
    EXPECT_EQ(script.asked(), (std::vector<std::size_t>{65536, 4464}));
}

// A count above the maximum fails and a count of zero gives an empty result, both without touching
// the transport: the queued byte stays unread.
TEST(GatewayByteStream, ReceiveExactlyBoundsTheCountBeforeReserving) {
    TestLoop loop;
    ScriptedGatewayStream script({filled(1)});
    auto stream = script.stream();
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.run(stream.receiveExactly(GatewayByteStream::maximumExactLength + 1)); }),
              GatewayError::adapterViolation);
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.run(stream.receiveExactly(std::size_t(0xFFFFFFFF))); }),
              GatewayError::adapterViolation);
    EXPECT_TRUE(loop.run(stream.receiveExactly(0)).empty());
    EXPECT_TRUE(script.asked().empty());
}

TEST(GatewayByteStream, CancellingAPendingReceiveClosesTheStreamOnce) {
    TestLoop loop;
    ScriptedGatewayStream script;
    auto stream = script.stream();
    auto task = runtime::spawn(loop.executor(), stream.receiveChunk(100));
    // The cancel must hit a receive that already waits in the transport, not a task that has yet
    // to start.
    waitUntil([&] { return script.asked().size() == 1; }, "receive pending");
    task.cancel();
    EXPECT_TRUE(endsAborted(loop, task));
    // The test never closes the stream itself, so the one close comes from the cancellation.
    EXPECT_EQ(script.closeCount(), 1);
}

TEST(GatewayByteStream, AnAlreadyCancelledTaskClosesTheStreamAtOnce) {
    TestLoop loop;
    ScriptedGatewayStream script({filled(12)});
    auto stream = script.stream();
    runtime::Completion<> started;
    runtime::Completion<> release;
    auto task = runtime::spawn(loop.executor(), [&]() -> awaitable<Bytes> {
        // By default an Asio coroutine throws at its next co_await once cancelled. With that off,
        // the cancelled task gets as far as receiveExactly, which has to notice the cancellation
        // itself.
        co_await runtime::asio::this_coro::throw_if_cancelled(false);
        started.resume();
        // Nothing resumes this completion, so only the cancel can end the wait. Swallowing the
        // exception keeps the task going in its cancelled state.
        try {
            co_await release.wait();
        } catch (const runtime::TaskCancelled&) {
        }
        co_return co_await stream.receiveExactly(12);
    });
    loop.run(started.wait());
    task.cancel();
    EXPECT_TRUE(endsAborted(loop, task));
    EXPECT_EQ(script.closeCount(), 1);
    // Twelve bytes were ready, so the receive could have succeeded. It has to end without asking
    // for them.
    EXPECT_TRUE(script.asked().empty());
}

TEST(GatewayByteStream, CloseFromAnotherThreadEndsPendingOperations) {
    TestLoop loop;
    for (int round = 0; round < 100; ++round) {
        ScriptedGatewayStream script;
        auto stream = script.stream();
        auto receiving = runtime::spawn(loop.executor(), stream.receiveChunk(GatewayByteStream::maximumChunkLength));
        auto sending = runtime::spawn(loop.executor(), stream.sendChunk(filled(16), GatewayWritePermit::unrestricted()));
        waitUntil([&] { return script.asked().size() == 1; }, "receive pending");
        // Two closes race, and many rounds vary which comes first. The thread uses the stream by
        // reference and must be joined before the round ends.
        std::thread closer([&] { stream.close(); });
        stream.close();
        closer.join();
        EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { loop.wait(receiving); }), GatewayError::closed);
        loop.wait(sending);
        // Both calls reach the transport: the stream does not merge repeated closes, so a
        // transport's close has to bear being called twice.
        EXPECT_EQ(script.closeCount(), 2);
    }
}

TEST(GatewayWritePermit, UnrestrictedRunsEveryWrite) {
    int writes = 0;
    auto permit = GatewayWritePermit::unrestricted();
    EXPECT_EQ(permit.admission(), nullptr);
    EXPECT_TRUE(permit.perform([&] { ++writes; }));
    EXPECT_TRUE(permit.perform([&] { ++writes; }));
    EXPECT_EQ(writes, 2);
}

// The write before the expiry runs. Both later ones return false without running their body, and
// two refusals still trigger only one close action.
TEST(GatewayWritePermit, AnAdmissionGatesWritesAndClosesOnce) {
    AdmissionOnVirtualClock session;
    auto permit = GatewayWritePermit::admittedBy(session.admission);
    int writes = 0;
    EXPECT_TRUE(permit.perform([&] { ++writes; }));
    session.expire();
    EXPECT_FALSE(permit.perform([&] { ++writes; }));
    EXPECT_FALSE(permit.perform([&] { ++writes; }));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(*session.closeActions, 1);
}

// An unrestricted permit reports a null admission, so accepting null here would blur the two
// kinds.
TEST(GatewayWritePermit, NeedsAnAdmissionToBeRestricted) {
    EXPECT_THROW(GatewayWritePermit::admittedBy(nullptr), std::invalid_argument);
}

// Four bytes are a valid length, so the failure comes from the admission. It reads as closed, the
// same case as a stream that ended.
TEST(GatewayByteStream, SendChunkUnderAClosedAdmissionFailsClosed) {
    TestLoop loop;
    ScriptedGatewayStream script;
    auto stream = script.stream();
    AdmissionOnVirtualClock session;
    session.expire();
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] {
                  loop.run(stream.sendChunk(filled(4), GatewayWritePermit::admittedBy(session.admission)));
              }),
              GatewayError::closed);
    EXPECT_TRUE(script.sent().empty());
}

}  // namespace
}  // namespace vantely

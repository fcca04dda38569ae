// The loopback connection against servers the test plays on free loopback
// ports (blocking sockets), with a scripted check and the virtual host
// clock; and once against a real Xvnc on 5900 in a namespace of the test's
// own, through the real service checks.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyLinkPlatform/NativeSharing/LoopbackRFBConnectionTesting.hpp"
#include "tests/support/ScratchNetwork.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::asio::awaitable;
using Phase = LoopbackRFBConnection::Phase;
using Event = AccessDiagnosticEvent;
using testing::ScriptedCheck;
using testing::TestSocket;

/// Holds the one thread of the connections' executor until released, so a
/// connection's steps queue behind it while the test arranges its callers.
class HeldConnectionThread {
public:
    // Returns only once the posted job runs and occupies the thread, so whatever is posted
    // afterwards queues behind it. The job may refer to the local promise because the constructor
    // waits for it, but it outlives the constructor and so owns its copy of the release future.
    // This holds connections back only while the executor has a single thread.
    HeldConnectionThread() {
        std::promise<void> holding;
        auto held = holding.get_future();
        runtime::asio::post(traversalExecutor(), [&holding, released = release_.get_future().share()] {
            holding.set_value();
            released.wait();
        });
        held.wait();
    }
    ~HeldConnectionThread() { release(); }
    // May be called twice, by the test and again by the destructor: setting a promise a second
    // time throws, which the flag prevents. The flag has no lock, so calls belong on one thread.
    void release() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

// The listener's queue, the virtual clock and the check are shared by the connections a test
// makes. Helpers named spawn return at once with a pending task, while those ending in Failure run
// the loop until the call has ended.
class LoopbackRFBConnectionTest : public ::testing::Test {
protected:
    // One thread: callers spawned one after the other reach the connection in that order.
    runtime::testing::TestLoop loop{1};
    // Virtual time, which a test moves with advance, so a deadline can be reached exactly instead
    // of waited for.
    VirtualHostAccessClock clocks{1'700'000'000.0};
    TestSocket listener = testing::listenOnLoopback();
    ScriptedCheck check;

    // A test that stops early at an ASSERT may leave its check holding a thread; this lets it go
    // before the members are destroyed.
    ~LoopbackRFBConnectionTest() override { check.release(); }

    // validate() binds the connection to the state of the check as it is now. Assigning another
    // ScriptedCheck later does not reach a connection already made.
    std::shared_ptr<LoopbackRFBConnection> make(HostAccessClock clock) {
        return LoopbackRFBConnection::make(listener.localPort(), std::move(clock), check.validate());
    }
    // Returns without waiting for the connect or the check, so the phase may still change right
    // afterwards.
    std::shared_ptr<LoopbackRFBConnection> started() {
        auto connection = make(clocks.clock());
        connection->start();
        return connection;
    }
    /// The server's end of the connection; its reads give up after 30 s.
    TestSocket accept() {
        TestSocket server = testing::acceptOn(listener);
        server.giveUpReadsAfter(30s);
        return server;
    }
    // Needs no accept() first: the kernel completes the handshake for a listening socket and
    // queues the connection, so readiness can be reached while the server's end still waits there.
    // With a holding check this would block.
    std::shared_ptr<LoopbackRFBConnection> ready(HostAccessClock clock) {
        auto connection = make(std::move(clock));
        connection->start();
        loop.run(connection->ready());
        return connection;
    }
    std::shared_ptr<LoopbackRFBConnection> ready() { return ready(clocks.clock()); }

    runtime::Task<std::optional<Bytes>> spawnRead(const std::shared_ptr<LoopbackRFBConnection>& connection,
                                                  std::size_t maximumLength = 64) {
        return runtime::spawn(loop.executor(), connection->read(maximumLength));
    }
    runtime::Task<> spawnWrite(const std::shared_ptr<LoopbackRFBConnection>& connection, const std::string& text,
                               GatewayWritePermit permit = GatewayWritePermit::unrestricted()) {
        return runtime::spawn(loop.executor(), connection->write(bytesOf(text), std::move(permit)));
    }
    // Gives "none" when the read succeeds, so a test expecting "closed" also fails if bytes or an
    // orderly end arrive.
    std::string readFailure(const std::shared_ptr<LoopbackRFBConnection>& connection) {
        return testing::connectionFailureOf(loop, spawnRead(connection));
    }
    std::string writeFailure(const std::shared_ptr<LoopbackRFBConnection>& connection, const std::string& text) {
        return testing::connectionFailureOf(loop, spawnWrite(connection, text));
    }

    /// A clock whose sleeps outlast every test: a deadline passes without its timer firing.
    HostAccessClock clockWithoutTimers() {
        // Only the sleep is replaced. The time itself still follows the virtual clock, so a call
        // that compares its deadline with the present sees it pass.
        HostAccessClock clock = clocks.clock();
        runtime::Clock continuous = clocks.continuous().clock();
        // Ignores the instant asked for. The 24 hours are virtual too, and the test using this
        // advances 10 s for each of three cases, 30 s in all, so no such sleep ends.
        clock.sleepUntil = [continuous](runtime::ContinuousInstant) { return continuous.sleep(24h); };
        return clock;
    }
    void waitUntilSleepers(std::size_t count) {
        // Polls, since a timer may begin or end its sleep on another thread after the call that
        // caused it has returned. The count covers the sleepers of the whole virtual clock, not
        // those of one connection.
        runtime::testing::waitUntil([&] { return clocks.continuous().sleeperCount() == count; }, "the deadline timers");
    }

    /// A started connection held in validating by its check, which then
    /// gives `verdict`, with a reader and a writer of `written` spawned.
    struct CallersWaitingForTheCheck {
        std::shared_ptr<LoopbackRFBConnection> connection;
        // Has to stay alive as long as the test needs the connection: destroying the server's end
        // would itself end it and change the failure seen.
        TestSocket server;
        runtime::Task<std::optional<Bytes>> reader;
        runtime::Task<> writer;
    };
    // Order matters here. The check is replaced before the connection is made, which binds to it,
    // and has been called before the callers are spawned, so they meet a connection in validating.
    // On return the two may not have reached it yet; a test that depends on both waiting confirms
    // it with readinessOfTheNextCaller.
    CallersWaitingForTheCheck callersWaitingForTheCheck(ScriptedCheck::Verdict verdict, const std::string& written) {
        check = ScriptedCheck(verdict, true);
        auto connection = started();
        TestSocket server = accept();
        check.waitUntilCalled();
        auto reader = spawnRead(connection);
        auto writer = spawnWrite(connection, written);
        return {connection, std::move(server), reader, writer};
    }
    /// Both waiting callers fail with `failure`, and the connection is closed to later ones.
    void expectWaitersFailed(const std::shared_ptr<LoopbackRFBConnection>& connection,
                             const runtime::Task<std::optional<Bytes>>& reader, const runtime::Task<>& writer,
                             const std::string& failure) {
        // The cause goes to those who were waiting, later callers just learn that it is closed.
        // After a refused check, for example, reader and writer get "nativeUnavailable" and the
        // read at the end gets "closed". Both tasks are awaited before the phase is looked at, so
        // the closing is over by then.
        EXPECT_EQ(testing::connectionFailureOf(loop, reader), failure);
        EXPECT_EQ(testing::connectionFailureOf(loop, writer), failure);
        EXPECT_EQ(connection->phase(), Phase::closed);
        EXPECT_EQ(readFailure(connection), "closed");
    }
};

TEST_F(LoopbackRFBConnectionTest, CarriesBytesBothWaysOnceTheCheckOfTheConnectedSocketPassed) {
    // Driven through the prepared stream rather than the connection's own calls, which shows that
    // both act on the same connection.
    auto connection = make(clocks.clock());
    PreparedNativeScreenSharing prepared = connection->prepared();
    EXPECT_EQ(connection->phase(), Phase::prepared);
    prepared.start();
    TestSocket server = accept();
    server.sendAll(viewOf("RFB 003.008\n"));
    // The receive is issued right after start and itself waits for connecting and checking to
    // finish, so the phase below is ready without a separate wait. 64 is an upper limit: the 12
    // bytes of the banner are enough to complete it.
    EXPECT_EQ(loop.run(prepared.stream.receive(64)), bytesOf("RFB 003.008\n"));
    EXPECT_EQ(connection->phase(), Phase::ready);
    EXPECT_EQ(check.calls(), 1);
    EXPECT_EQ(check.checkedPeerPort(), listener.localPort()) << "the check is given the connected socket";
    loop.run(prepared.stream.send(bytesOf("RFB 003.008\n"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(server.receiveExactly(12), bytesOf("RFB 003.008\n"));
    EXPECT_FALSE(prepared.stream.connectionPath());
    auto snapshot = prepared.stream.transportSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_GE(snapshot->receiveBytes, 0);
    prepared.stream.close();
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_TRUE(server.readsEnd()) << "closing ends the TCP connection";
}

TEST_F(LoopbackRFBConnectionTest, StartsOnceAndNeverAfterClose) {
    auto twice = started();
    // Called while the first start may still be connecting, so it has to be ignored in any phase
    // the connection has reached.
    twice->start();
    TestSocket server = accept();
    server.sendAll(viewOf("x"));
    EXPECT_EQ(loop.run(twice->read(8)), bytesOf("x"));
    EXPECT_EQ(check.calls(), 1);
    // Looked at after the first connection was accepted and has carried a byte, so whatever is
    // still queued could only come from the second start.
    EXPECT_FALSE(testing::hasQueuedConnection(listener)) << "a second start connected again";

    auto closedFirst = make(clocks.clock());
    // Closing works on a connection that was not started, and is final: the start that follows
    // changes neither the phase nor the listener's queue.
    closedFirst->close();
    closedFirst->start();
    EXPECT_EQ(closedFirst->phase(), Phase::closed);
    EXPECT_EQ(readFailure(closedFirst), "closed");
    EXPECT_EQ(writeFailure(closedFirst, "x"), "closed");
    EXPECT_FALSE(testing::hasQueuedConnection(listener)) << "a start after close connected";
}

TEST_F(LoopbackRFBConnectionTest, ReadsAndWritesBeforeStartAreClosed) {
    auto connection = make(clocks.clock());
    // Without a start there is nothing to wait for, so the callers fail at once instead of taking
    // a waiting place. Their failures do not close the connection, as the phase below shows.
    EXPECT_EQ(readFailure(connection), "closed");
    EXPECT_EQ(writeFailure(connection, "x"), "closed");
    EXPECT_EQ(testing::connectionFailureOf(loop, runtime::spawn(loop.executor(), connection->ready())), "closed");
    EXPECT_EQ(connection->phase(), Phase::prepared) << "nothing but start leaves prepared";
    EXPECT_FALSE(connection->transportSnapshot());
}

TEST_F(LoopbackRFBConnectionTest, ARefusedConnectionFailsTheWaitingCallersAndIsRecordedOnce) {
    // Set up ahead of the connection so that none of its events is missed.
    testing::RecordedEvents recorded;
    // Nothing listens on this port, so the kernel refuses the connect with ECONNREFUSED.
    auto connection = LoopbackRFBConnection::make(testing::unusedLoopbackPort(), clocks.clock(), check.validate());
    // The connect waits behind the held thread until both callers wait for it.
    HeldConnectionThread held;
    connection->start();
    auto reader = spawnRead(connection);
    auto writer = spawnWrite(connection, "x");
    // Without this proof the thread could be released before the writer arrived; the writer would
    // then find a closed connection and get "closed" in place of the cause.
    ASSERT_EQ(testing::readinessOfTheNextCaller(loop, connection), "adapterViolation") << "both wait";
    held.release();
    expectWaitersFailed(connection, reader, writer, "nativeUnavailable");
    // The check needs a connected socket, and a refused connect yields none.
    EXPECT_EQ(check.calls(), 0);

    std::vector<Event> failures;
    for (const auto& event : recorded.events())
        if (event.stage == Event::Stage::nativeConnection) failures.push_back(event);
    // Two callers failed but the connect was tried once, so one event is expected, not one for
    // each caller. It carries the errno of the connect under the posix domain.
    ASSERT_EQ(failures.size(), 1u) << recorded.summary();
    EXPECT_EQ(failures[0].outcome, Event::Outcome::failed);
    EXPECT_EQ(failures[0].failure, Event::Failure::transport);
    EXPECT_EQ(failures[0].systemErrorDomain, Event::SystemDomain::posix);
    EXPECT_EQ(failures[0].systemErrorCode, ECONNREFUSED);
}

TEST_F(LoopbackRFBConnectionTest, TwoCallersMayWaitForReadinessAndAThirdIsAnAdapterViolation) {
    auto [connection, server, reader, writer] =
        callersWaitingForTheCheck(ScriptedCheck::Verdict::pass, "from the writer");
    EXPECT_EQ(connection->phase(), Phase::validating);
    EXPECT_FALSE(connection->transportSnapshot()) << "no snapshot before ready";
    // Readiness and a read count against the same limit of two waiting callers. The second
    // refusal, right after the first, comes through read to show it.
    EXPECT_EQ(testing::readinessOfTheNextCaller(loop, connection), "adapterViolation");
    EXPECT_EQ(readFailure(connection), "adapterViolation");
    EXPECT_EQ(connection->phase(), Phase::validating) << "the third caller changes nothing";

    check.release();
    // A single release wakes both waiters. The writer is awaited first because the server sends
    // the reader's bytes only after it has received the 15 of "from the writer".
    loop.wait(writer);
    EXPECT_EQ(server.receiveExactly(15), bytesOf("from the writer"));
    server.sendAll(viewOf("to the reader"));
    EXPECT_EQ(loop.wait(reader), bytesOf("to the reader"));
    EXPECT_TRUE(connection->transportSnapshot());
}

TEST_F(LoopbackRFBConnectionTest, AFailedCheckFailsBothWaitersAndLaterCallsAreClosed) {
    // The server's end already exists while the check holds: TCP is connected before validating
    // begins, which is why a refusal must keep the writer's bytes back.
    auto [connection, server, reader, writer] = callersWaitingForTheCheck(ScriptedCheck::Verdict::refuse, "never sent");
    ASSERT_EQ(testing::readinessOfTheNextCaller(loop, connection), "adapterViolation") << "both wait";
    check.release();
    expectWaitersFailed(connection, reader, writer, "nativeUnavailable");
    // expectWaitersFailed tried a later read; a later write is turned away in the same manner.
    EXPECT_EQ(writeFailure(connection, "x"), "closed");
    EXPECT_TRUE(server.readsEnd()) << "the server got nothing but the end of the connection";
}

TEST_F(LoopbackRFBConnectionTest, AServerThatEndsItsSideGivesOneReadWithoutBytes) {
    auto connection = ready();
    TestSocket server = accept();
    server.sendAll(viewOf("last words"));
    ::shutdown(server.fd(), SHUT_WR);
    // Bytes sent before the server's end of stream are delivered first, and the end is reported by
    // a read of its own.
    EXPECT_EQ(loop.run(connection->read(64)), bytesOf("last words"));
    // An orderly end is an empty optional, not a failure, and it leaves the connection open.
    EXPECT_EQ(loop.run(connection->read(64)), std::nullopt);
    // Only the server's direction ended: ours still carries bytes.
    loop.run(connection->write(bytesOf("still here"), GatewayWritePermit::unrestricted()));
    EXPECT_EQ(server.receiveExactly(10), bytesOf("still here"));
}

TEST_F(LoopbackRFBConnectionTest, AReceiveFailureFailsTheReaderWithNativeUnavailable) {
    auto connection = ready();
    TestSocket server = accept();
    // A reset rather than an orderly end: the receive reports an error.
    linger abort{1, 0};
    ::setsockopt(server.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    // With linger on and a time of zero, closing the descriptor sends RST instead of FIN, so the
    // option has to be set before this.
    server.reset();
    EXPECT_EQ(readFailure(connection), "nativeUnavailable");
}

TEST_F(LoopbackRFBConnectionTest, ADeadlineAlreadyReachedClosesAtOnce) {
    auto connection = ready();
    TestSocket server = accept();
    auto reader = spawnRead(connection);
    // A deadline equal to the present counts as reached. The close has happened when the call
    // returns, so the phase can be checked without polling.
    connection->setAuthorizationDeadline(clocks.now().instant);
    EXPECT_EQ(connection->phase(), Phase::closed);
    // The reader may have been waiting in its read or may not have begun it; either way it is told
    // "closed".
    EXPECT_EQ(testing::connectionFailureOf(loop, reader), "closed");
    EXPECT_TRUE(server.readsEnd());
    EXPECT_EQ(clocks.continuous().sleeperCount(), 0u) << "no timer for a deadline that closed at once";
}

TEST_F(LoopbackRFBConnectionTest, ANewDeadlineReplacesThePreviousOneAndItsTimer) {
    auto connection = ready();
    TestSocket server = accept();
    const auto start = clocks.now().instant;
    connection->setAuthorizationDeadline(start + 10s);
    // Makes sure the first timer really sleeps, so that the replacement has one to end.
    waitUntilSleepers(1);
    connection->setAuthorizationDeadline(start + 20s);
    // The count alone proves nothing, since the old timer gives 1 as well. Only together with the
    // next deadline at 20 s does it show that one was exchanged for the other.
    runtime::testing::waitUntil(
        [&] { return clocks.continuous().sleeperCount() == 1 && clocks.continuous().nextDeadline() == start + 20s; },
        "only the new deadline's timer");
    // Now at start + 10 s, exactly where the first deadline would have closed the connection.
    clocks.advance(10s);
    server.sendAll(viewOf("x"));
    EXPECT_EQ(loop.run(connection->read(8)), bytesOf("x")) << "the replaced deadline closed the connection";
    EXPECT_EQ(connection->phase(), Phase::ready);

    auto reader = spawnRead(connection);
    // Now at start + 20 s. The reader is pending with no bytes to come, so the replacement's
    // deadline is what ends it.
    clocks.advance(10s);
    EXPECT_EQ(testing::connectionFailureOf(loop, reader), "closed");
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(LoopbackRFBConnectionTest, AnEarlierDeadlineReplacesALaterOne) {
    auto connection = ready();
    TestSocket server = accept();
    const auto start = clocks.now().instant;
    connection->setAuthorizationDeadline(start + 60s);
    // The latest call wins, not the latest instant: 60 s gives way to 5 s.
    connection->setAuthorizationDeadline(start + 5s);
    runtime::testing::waitUntil(
        [&] { return clocks.continuous().sleeperCount() == 1 && clocks.continuous().nextDeadline() == start + 5s; },
        "the earlier deadline's timer");
    clocks.advance(5s);
    // No read or write is made here, since those check the deadline themselves and would hide a
    // timer that did nothing. The timer closes on its own thread, hence the polling.
    runtime::testing::waitUntil([&] { return connection->phase() == Phase::closed; }, "the deadline's close");
}

TEST_F(LoopbackRFBConnectionTest, TheTimerOfAReplacedDeadlineHasNoEffect) {
    auto connection = ready();
    TestSocket server = accept();
    connection->setAuthorizationDeadline(clocks.now().instant + 60s);
    // What a replaced timer does when it fires anyway: a close under an id that is no longer the deadline's.
    connection->close(GatewayError::closed, UUID::random());
    // The id is compared with that of the current deadline and a mismatch does nothing, whereas a
    // close without an id, as used elsewhere here, ends the connection.
    EXPECT_EQ(connection->phase(), Phase::ready);
    server.sendAll(viewOf("x"));
    EXPECT_EQ(loop.run(connection->read(8)), bytesOf("x"));
}

TEST_F(LoopbackRFBConnectionTest, APassedDeadlineWhoseTimerHasNotFiredClosesTheNextCall) {
    struct Case {
        std::string label;
        /// What the test does once the deadline has passed.
        std::function<void(const std::shared_ptr<LoopbackRFBConnection>&)> after;
    };
    // The first case guards against reviving a connection: the old deadline is checked before the
    // new one is taken, so an extension by an hour comes too late once the 10 s are over.
    const std::vector<Case> cases{
        {"a later deadline",
         [&](const auto& connection) { connection->setAuthorizationDeadline(clocks.now().instant + 3600s); }},
        {"a read", [&](const auto& connection) { EXPECT_EQ(readFailure(connection), "closed"); }},
        {"a write", [&](const auto& connection) { EXPECT_EQ(writeFailure(connection, "late"), "closed"); }},
    };
    for (const auto& row : cases) {
        // Each case ends with a closed connection and therefore needs a fresh one. The clock is
        // shared and keeps its advances, so the deadline is taken from the present time each time.
        auto connection = ready(clockWithoutTimers());
        TestSocket server = accept();
        connection->setAuthorizationDeadline(clocks.now().instant + 10s);
        clocks.advance(10s);
        // Asking for the phase does not check the deadline. It stays ready past the 10 s until a
        // timer or one of the calls above notices.
        EXPECT_EQ(connection->phase(), Phase::ready) << row.label << ": its timer has not fired";
        row.after(connection);
        EXPECT_EQ(connection->phase(), Phase::closed) << row.label;
        EXPECT_TRUE(server.readsEnd()) << row.label << ": nothing reached the server";
    }
}

TEST_F(LoopbackRFBConnectionTest, AWriteWhoseAdmissionClosedSendsNothing) {
    auto connection = ready();
    TestSocket server = accept();
    const HostAccessTime now = clocks.now();
    // The admission starts open with its deadline an hour away, so closing it below is the one
    // reason left for a refusal.
    auto admission = std::make_shared<HostSessionAdmission>(
        HostSessionAdmission::State{.closed = false, .anchor = now, .deadline = now.instant + 3600s}, clocks.clock(),
        nullptr);
    const GatewayWritePermit permit = GatewayWritePermit::admittedBy(admission);
    // The same permit lets "A" through and refuses "B" once the admission is closed: it is judged
    // at the write, not when the permit was made.
    loop.run(connection->write(bytesOf("A"), permit));
    admission->close();
    EXPECT_EQ(testing::connectionFailureOf(loop, spawnWrite(connection, "B", permit)), "closed");
    EXPECT_EQ(connection->phase(), Phase::ready) << "a refused write leaves the connection as it was";
    loop.run(connection->write(bytesOf("C"), GatewayWritePermit::unrestricted()));
    // "C" follows the refused "B" on the same connection, so two bytes reading "AC" show that "B"
    // was left out and not merely delayed.
    EXPECT_EQ(server.receiveExactly(2), bytesOf("AC"));
}

TEST_F(LoopbackRFBConnectionTest, CancellingACallerWaitingToReadClosesTheConnectionForEveryone) {
    auto [connection, server, reader, writer] = callersWaitingForTheCheck(ScriptedCheck::Verdict::pass, "never sent");
    // The cancellation has to find the reader waiting in its read, and the writer beside it, for
    // the close to reach both.
    ASSERT_EQ(testing::readinessOfTheNextCaller(loop, connection), "adapterViolation") << "both wait";
    reader.cancel();
    // The cancelled caller too is told the connection closed.
    expectWaitersFailed(connection, reader, writer, "closed");
    // The check is let go only after both callers have failed, so the close did not wait for it.
    // Its passing verdict arrives too late to reopen the connection, and the server sees just the
    // end.
    check.release();
    EXPECT_TRUE(server.readsEnd());
}

TEST_F(LoopbackRFBConnectionTest, CancellingAPendingReadFailsAnotherTasksPendingWrite) {
    auto connection = ready();
    TestSocket server = accept();
    // More than the kernel buffers while the server reads nothing: the write stays pending.
    auto writer =
        runtime::spawn(loop.executor(), connection->write(Bytes(64u << 20, 0x5a), GatewayWritePermit::unrestricted()));
    // Sent bytes not yet acknowledged show that the write has begun. Cancelling earlier could
    // catch the writer before it started and would not test a write under way.
    runtime::testing::waitUntil(
        [&] {
            auto snapshot = connection->transportSnapshot();
            return snapshot && snapshot->sendBytesAwaitingAcknowledgement > 0;
        },
        "the write under way");
    // Cancelled once its read has begun: cancelling a task before it starts reads nothing and closes nothing.
    std::promise<void> reading;
    auto reader = runtime::spawn(loop.executor(), [connection, &reading]() -> awaitable<std::optional<Bytes>> {
        // Signals from inside the task just before the read, the closest point the test can wait
        // for.
        reading.set_value();
        auto received = connection->read(8);
        co_return co_await std::move(received);
    });
    reading.get_future().wait();
    reader.cancel();
    std::string readerFailure = testing::connectionFailureOf(loop, reader);
    // The signal precedes the read, so the cancellation may land before it waits or during it. The
    // first gives "cancelled" and the second "closed"; the expectations that follow hold for both.
    EXPECT_TRUE(readerFailure == "closed" || readerFailure == "cancelled") << readerFailure;
    EXPECT_EQ(testing::connectionFailureOf(loop, writer), "closed");
    EXPECT_EQ(connection->phase(), Phase::closed);
    EXPECT_FALSE(connection->transportSnapshot()) << "no snapshot after close";
}

TEST_F(LoopbackRFBConnectionTest, AReadFromAnAlreadyCancelledTaskClosesTheConnection) {
    auto connection = ready();
    TestSocket server = accept();
    auto reader = runtime::spawn(loop.executor(), [connection]() -> awaitable<std::optional<Bytes>> {
        // The task cancels itself before it reads, which leaves no race: the read begins already
        // cancelled.
        auto token = co_await runtime::currentCancellation();
        token.cancel();
        auto reading = connection->read(8);
        co_return co_await std::move(reading);
    });
    // This caller sees its own cancellation, unlike one cancelled while it waits for readiness,
    // which gets "closed". The connection closes in both cases.
    EXPECT_EQ(testing::connectionFailureOf(loop, reader), "cancelled");
    EXPECT_EQ(connection->phase(), Phase::closed);
}

TEST_F(LoopbackRFBConnectionTest, DroppingTheConnectionEndsItsTimerAndItsSocket) {
    auto connection = ready();
    TestSocket server = accept();
    connection->setAuthorizationDeadline(clocks.now().instant + 60s);
    // Without this wait the later one for zero sleepers could succeed before the timer had even
    // begun.
    waitUntilSleepers(1);
    // Drops the test's only reference. The timer must not keep the connection alive, or its sleep
    // and the socket would last until the deadline.
    connection.reset();
    waitUntilSleepers(0);
    EXPECT_TRUE(server.readsEnd());
}

TEST(LoopbackRFBConnectionServiceTest, ReadsXvncsBannerThroughTheServiceChecks) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    // The shared pools start here, outside the namespace, as in the program:
    // the checks then run on a thread of another namespace than the socket's.
    traversalExecutor();
    blockingWorkExecutor();
    runtime::testing::TestLoop loop;
    testing::RecordedEvents recorded;
    // Carries the reason out of the function below, because a skip inside it would leave that
    // function and not the test.
    std::optional<std::string> unavailable;
    testing::inScratchNetwork([&] {
        testing::TestXvnc xvnc;  // on 5900, the service's port
        unavailable = xvnc.start(testing::XvncOptions{});
        if (unavailable) return;
        auto connection = LoopbackRFBConnection::make(NativeScreenSharingProbe::defaultPort, HostAccessClock::live(),
                                                      NativeScreenSharingProbe::validateService);
        connection->start();
        // The receive waits for the service checks to pass, so a banner of 12 bytes means that the
        // real process was accepted.
        auto banner = loop.run(connection->prepared().stream.receiveExactly(12));
        EXPECT_EQ(textOf(banner), "RFB 003.008\n");
        connection->close();
    });
    if (unavailable) GTEST_SKIP() << *unavailable;
    std::vector<std::string> steps;
    for (const auto& event : recorded.events())
        if (event.stage == Event::Stage::nativeReservation || event.stage == Event::Stage::nativeIdentity)
            steps.push_back(std::string(caseName(event.stage)) + "/" + std::string(caseName(event.outcome)));
    // The comparison covers order and number: the reservation has to succeed before the identity
    // check starts, and each step is recorded once.
    EXPECT_EQ(steps, (std::vector<std::string>{"nativeReservation/started", "nativeReservation/succeeded",
                                               "nativeIdentity/started", "nativeIdentity/succeeded"}));
}

}  // namespace
}  // namespace vantely

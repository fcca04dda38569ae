/*
 * Runs single worker calls against a local socket server in the same process and checks how each
 * one ends: with a reply, as a named failure, or as a cancellation. The fixture starts the server,
 * a test spawns the call on the fixture's executor, and the outcome is reduced to a string for
 * comparison. Reply deadlines run on a virtual clock, so a test has to wait until the request has
 * arrived before it moves time. The server's log, read under its lock, shows how many requests
 * came in and how many connections ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginServiceConfiguration.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCCall.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;
using ipc::testing::LocalServiceFixture;

/// A worker's control socket served in this test process, which is the
/// program both ends expect.
class WorkerXPCCallTest : public LocalServiceFixture {
public:
    runtime::VirtualClock virtualClock;
    std::mutex pendingMutex;
    std::shared_ptr<ipc::ServedConnection> pendingConnection;
    std::uint32_t pendingNumber = 0;

    // Must run before the call is spawned, since a call finds no listener otherwise. The path is
    // taken from the started service before its listening socket is moved into the server, and
    // `serving` keeps the task that runs the server. The 1024-byte limits apply to requests alone:
    // replies of 32768 bytes still get through.
    void serveWorker(std::function<void(ipc::ServedConnection&, std::uint32_t, const std::string&)> answer) {
        auto service = ipc::startListeningService(std::string(AfterLoginServiceConfiguration::socketServiceName),
                                                  environment, ipc::ServiceStart::foreground);
        ASSERT_TRUE(service);
        socketPath = service->location.socketPath;
        auto settings = serverSettings();
        settings.maximumRequestBytes = 1024;
        settings.maximumDrainedRequestBytes = 1024;
        server = ipc::LocalSocketServer::make(thread.executor(), std::move(service->listening), socketPath,
                                              std::move(settings), loggingAdmission(std::move(answer)));
        serving = runtime::spawn(thread.executor(), server->run());
    }

    /// A worker that keeps each request unanswered for the test to answer.
    void serveSilentWorker() {
        // The handler returns without replying, so the call stays open until a reply, a close, the
        // deadline or a cancellation ends it. Connection and number are stored under one lock, so
        // a reader gets a matching pair; a later request overwrites them.
        serveWorker([this](ipc::ServedConnection&, std::uint32_t number, const std::string&) {
            std::lock_guard lock(pendingMutex);
            pendingConnection = log->withLock([](ipc::testing::ServedLog& l) { return l.admitted.back(); });
            pendingNumber = number;
        });
    }

    WorkerXPCCall::Settings callSettings() {
        return {environment, ipc::testing::ownExecutable(), virtualClock.clock()};
    }

    runtime::Task<std::string> startCall(std::string request = "ping") {
        return runtime::spawn(thread.executor(), WorkerXPCCall::run(callSettings(), std::move(request)));
    }

    /// How the call ended: its reply, or the case it failed with ("cancelled"
    /// for the runtime's cancellation).
    std::string outcomeOf(runtime::Task<std::string>& call) {
        // Blocks the test thread until the call ends, so it must not run on the fixture's own
        // executor thread. The future rethrows what the call threw; an exception of another type
        // passes through and fails the test.
        auto future = asio::co_spawn(thread.executor(), call.value(), asio::use_future);
        try {
            return "reply " + future.get();
        } catch (const WorkerControlFailure& failure) {
            return std::string(caseName(failure.code()));
        } catch (const runtime::TaskCancelled&) {
            return "cancelled";
        }
    }

    std::size_t requestCount() {
        return log->withLock([](ipc::testing::ServedLog& l) { return l.requests.size(); });
    }
    int endedCount() {
        return log->withLock([](ipc::testing::ServedLog& l) { return l.ended; });
    }
};

TEST_F(WorkerXPCCallTest, TheWorkersReplyIsTheResult) {
    serveWorker([](ipc::ServedConnection& connection, std::uint32_t number, const std::string& document) {
        connection.reply(number, "pong to " + document);
    });
    auto call = startCall();
    EXPECT_EQ(outcomeOf(call), "reply pong to ping");
    // One connection per call, closed by the call.
    EXPECT_TRUE(ipc::testing::eventually([&] { return endedCount() == 1; }));
}

TEST_F(WorkerXPCCallTest, AReplyOf32768BytesIsRead) {
    serveWorker([](ipc::ServedConnection& connection, std::uint32_t number, const std::string&) {
        // The largest reply accepted: the limit is inclusive, and one byte more turns the outcome
        // into `invalidRequest`.
        connection.reply(number, std::string(32768, 'r'));
    });
    auto call = startCall();
    EXPECT_EQ(outcomeOf(call), "reply " + std::string(32768, 'r'));
}

TEST_F(WorkerXPCCallTest, AReplyOf32769BytesIsRefusedAsAnInvalidRequest) {
    serveWorker([](ipc::ServedConnection& connection, std::uint32_t number, const std::string&) {
        connection.reply(number, std::string(32769, 'r'));
    });
    auto call = startCall();
    EXPECT_EQ(outcomeOf(call), "invalidRequest");
}

TEST_F(WorkerXPCCallTest, NothingListeningIsUnavailable) {
    auto call = startCall();
    EXPECT_EQ(outcomeOf(call), "unavailable");
}

TEST_F(WorkerXPCCallTest, ASilentWorkerIsUnavailableFiveSecondsLater) {
    serveSilentWorker();
    auto call = startCall();
    // Waiting for the sleeper matters as much as waiting for the request: time advanced before the
    // call sleeps on the clock would not count towards its deadline. One millisecond short of the
    // deadline the call must still be open.
    ASSERT_TRUE(ipc::testing::eventually([&] { return requestCount() == 1 && virtualClock.sleeperCount() == 1; }));
    virtualClock.advance(WorkerXPCCall::replyDeadline - 1ms);
    EXPECT_FALSE(call.isFinished());
    virtualClock.advance(1ms);
    EXPECT_EQ(outcomeOf(call), "unavailable");
    EXPECT_TRUE(ipc::testing::eventually([&] { return endedCount() == 1; }));
}

TEST_F(WorkerXPCCallTest, ReplyDeadlineAndCloseRacingCompleteTheCallOnce) {
    serveSilentWorker();
    for (int round = 0; round < 20; ++round) {
        auto call = startCall();
        // The log keeps counting across rounds, so round 3 waits for the fourth request.
        ASSERT_TRUE(ipc::testing::eventually(
            [&] { return requestCount() == std::size_t(round + 1) && virtualClock.sleeperCount() >= 1; }));
        std::shared_ptr<ipc::ServedConnection> connection;
        std::uint32_t number = 0;
        {
            // The pair is copied out so that the two threads use it without holding
            // `pendingMutex`.
            std::lock_guard lock(pendingMutex);
            connection = pendingConnection;
            number = pendingNumber;
        }
        std::thread replier([&] { connection->reply(number, "late"); });
        std::thread closer([&] {
            // Even rounds race the reply against the deadline alone; odd rounds add the close,
            // giving ten of each.
            if (round % 2 == 1) connection->close();
        });
        virtualClock.advance(WorkerXPCCall::replyDeadline);
        replier.join();
        closer.join();
        std::string outcome = outcomeOf(call);
        // Whichever side wins decides the outcome, so both are accepted, but a cancellation or
        // another failure is not.
        EXPECT_TRUE(outcome == "reply late" || outcome == "unavailable") << outcome;
        EXPECT_TRUE(ipc::testing::eventually([&] { return endedCount() == round + 1; }));
    }
}

TEST_F(WorkerXPCCallTest, CancellingWhileWaitingClosesTheConnection) {
    serveSilentWorker();
    auto call = startCall();
    ASSERT_TRUE(ipc::testing::eventually([&] { return requestCount() == 1; }));
    call.cancel();
    EXPECT_EQ(outcomeOf(call), "cancelled");
    EXPECT_TRUE(ipc::testing::eventually([&] { return endedCount() == 1; }));
}

TEST_F(WorkerXPCCallTest, ACallCancelledBeforeItStartsConnectsNowhere) {
    serveWorker([](ipc::ServedConnection& connection, std::uint32_t number, const std::string&) {
        connection.reply(number, "pong");
    });
    // Nothing runs this context until `idle.run()`, so the cancellation is certain to come before
    // the call's first step. That run then carries out both the call and the wait for its value,
    // which makes `outcome` ready.
    asio::io_context idle;
    auto cancelled = runtime::spawn(idle.get_executor(), WorkerXPCCall::run(callSettings(), "first"));
    cancelled.cancel();
    auto outcome = asio::co_spawn(idle, cancelled.value(), asio::use_future);
    idle.run();
    EXPECT_THROW(outcome.get(), runtime::TaskCancelled);

    // The server takes connections in order: a later call's is the first it sees.
    auto call = startCall("second");
    EXPECT_EQ(outcomeOf(call), "reply pong");
    // One admitted connection, whose request is "second", shows that the cancelled call never
    // reached the server.
    EXPECT_EQ(admittedCount(), 1u);
    EXPECT_EQ(log->withLock([](ipc::testing::ServedLog& l) { return l.requests.front().second; }), "second");
}

}  // namespace
}  // namespace vantely

/*
 * Exercises the server end to end over a real Unix socket: matching replies to requests, size
 * limits, peer checks on both sides, pushed states, slow readers and the idle exit. Well-behaved
 * traffic goes through the protocol client, while malformed or stalled traffic is written as raw
 * bytes. The server works on another thread, so tests wait with eventually() for what the log
 * shows before they assert on it. The idle tests swap the server's clock for a virtual one and
 * move time by hand.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/IPC/IPCError.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"

namespace vantely::ipc {
namespace {

using namespace ipc::testing;

using LocalSocketServerTest = LocalServiceFixture;

// Runs `operation` and gives the code of the std::system_error it throws, or an empty code when it
// throws nothing. Exceptions of other types pass through and fail the test.
std::error_code errorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

TEST_F(LocalSocketServerTest, RepliesFindTheirRequestsByNumberWhateverTheirOrder) {
    // Held until both have come, then answered last first.
    auto held = std::make_shared<std::vector<std::pair<std::uint32_t, std::string>>>();
    // The first call finds one held request and returns without a reply. The second finds two and
    // walks backwards, so number 2 is answered before number 1. `held` is touched only by the
    // handler, on the server's strand, and needs no lock.
    serve(serverSettings(),
          loggingAdmission([held](ServedConnection& connection, std::uint32_t number, const std::string& document) {
              held->emplace_back(number, document);
              if (held->size() < 2) return;
              for (auto at = held->rbegin(); at != held->rend(); ++at) connection.reply(at->first, "re " + at->second);
          }));
    auto client = connectClient(clientSettings());
    auto first = runtime::spawn(thread.executor(), client->request("first"));
    auto second = runtime::spawn(thread.executor(), client->request("second"));
    EXPECT_EQ(awaitOn(thread.executor(), second.value()), "re second");
    EXPECT_EQ(awaitOn(thread.executor(), first.value()), "re first");
    // The client numbers its requests from 1 in the order they were spawned.
    EXPECT_EQ(log->withLock([](ServedLog& l) { return l.requests; }),
              (std::vector<std::pair<std::uint32_t, std::string>>{{1, "first"}, {2, "second"}}));
}

TEST_F(LocalSocketServerTest, AnOversizedRequestIsDrainedAndAFrameThatIsNoRequestEndsTheConnection) {
    serve(serverSettings(), loggingAdmission());
    auto socket = rawConnection(socketPath);
    // Number 7 carries 11 bytes, over the limit of 10 but within the 20 that are drained, so only
    // its number is logged and the stream stays aligned for number 8. Number 9 is a reply, which a
    // client may not send, and ends the connection; number 10 is therefore never served.
    Bytes bytes = frameBytes(FrameKind::request, 7, std::string(11, 'o'));
    append(bytes, frameBytes(FrameKind::request, 8, "kept"));
    append(bytes, frameBytes(FrameKind::reply, 9, "not from a client"));
    append(bytes, frameBytes(FrameKind::request, 10, "after the end"));
    sendAll(socket.get(), bytes);
    // Nothing answers here, so no bytes are expected, and the read returns when the server closes.
    // The `ended` handler may run a little later, hence the wait below.
    EXPECT_TRUE(readToEnd(socket.get()).empty());
    ASSERT_TRUE(eventually([&] { return log->withLock([](ServedLog& l) { return l.ended; }) == 1; }));
    EXPECT_EQ(log->withLock([](ServedLog& l) { return l.oversized; }), std::vector<std::uint32_t>{7});
    EXPECT_EQ(log->withLock([](ServedLog& l) { return l.requests; }),
              (std::vector<std::pair<std::uint32_t, std::string>>{{8, "kept"}}));
}

TEST_F(LocalSocketServerTest, APeerRunningAnotherExecutableIsClosedWithoutAByteAndNeverAdmitted) {
    LocalServerSettings settings = serverSettings();
    settings.expectedPeerExecutable = std::filesystem::canonical("/bin/sh");
    serve(settings, loggingAdmission());
    auto socket = rawConnection(socketPath);
    // The server may hang up before the request arrives, which then fails to send.
    const Bytes request = frameBytes(FrameKind::request, 1, "hello");
    // Sent directly rather than through sendAll(), which would fail the test on the broken pipe or
    // reset that is a legitimate outcome here.
    const ssize_t sent = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(sent == static_cast<ssize_t>(request.size()) || (sent < 0 && (errno == EPIPE || errno == ECONNRESET)))
        << std::strerror(errno);
    EXPECT_TRUE(readToEnd(socket.get()).empty());
    EXPECT_EQ(admittedCount(), 0u);
    // `ended` stays 0 as well: a refused peer never reached the admission, so no handlers were
    // made for it.
    EXPECT_TRUE(log->withLock([](ServedLog& l) { return l.requests.empty() && l.ended == 0; }));
}

TEST_F(LocalSocketServerTest, AClientFacingAListenerThatIsNotTheExpectedServiceFindsItUnavailable) {
    serve(serverSettings(), loggingAdmission());
    LocalClientSettings settings = clientSettings();
    // The server would accept this client, as both run the test executable. Only the client's own
    // check of the listener fails.
    settings.expectedPeerExecutable = std::filesystem::canonical("/bin/sh");
    EXPECT_EQ(errorOf([&] { connectClient(settings); }), IPCError::serviceUnavailable);
}

TEST_F(LocalSocketServerTest, PushedStatesReachEveryClient) {
    serve(serverSettings(), loggingAdmission());
    auto first = connectClient(clientSettings());
    auto second = connectClient(clientSettings());
    // A client's connect may return before the server has logged the admission. Pushing too early
    // would miss a connection, and its client would wait forever for a state.
    ASSERT_TRUE(eventually([&] { return admittedCount() == 2; }));
    auto state = std::make_shared<const std::string>("{\"revision\":1}");
    // withLock() hands back a copy of the list, so the mutex isn't held while pushing.
    for (auto& connection : log->withLock([](ServedLog& l) { return l.admitted; })) connection->push(state);
    for (auto& client : {first, second}) EXPECT_EQ(awaitOn(thread.executor(), client->pushedStates().next()), *state);
}

TEST_F(LocalSocketServerTest, AClientThatDoesNotReadIsDisconnectedAtTheBoundWhileOthersKeepReceiving) {
    LocalServerSettings settings = serverSettings();
    // Four replies of 16 KiB make 64 KiB by their documents alone, so with headers the fourth no
    // longer fits beside three that are still waiting.
    settings.outboundQueueBytes = 64 * 1024;
    serve(settings, loggingAdmission([](ServedConnection& connection, std::uint32_t number, const std::string&) {
              connection.reply(number, std::string(16 * 1024, 'r'));
          }));
    auto stalled = rawConnection(socketPath);
    // The stalled connection must be in before the second client, so that the first end counted
    // below can be told to be its own.
    ASSERT_TRUE(eventually([&] { return admittedCount() == 1; }));
    LocalClientSettings clientSettings = this->clientSettings();
    // The fixture's limit of 100 bytes would make this client reject the 16 KiB replies.
    clientSettings.maximumDocumentBytes = 32 * 1024;
    auto reading = connectClient(clientSettings);
    // Far more than the socket's buffers and the bound together.
    Bytes requests;
    // Empty documents keep the requests tiny, 200 headers of 9 bytes or 1800 bytes in all, so
    // sending them doesn't block. The replies they ask for come to 3200 KiB.
    for (std::uint32_t number = 1; number <= 200; ++number)
        append(requests, frameBytes(FrameKind::request, number, ""));
    sendAll(stalled.get(), requests);
    ASSERT_TRUE(eventually([&] { return log->withLock([](ServedLog& l) { return l.ended; }) == 1; }));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(request(reading, "").size(), 16u * 1024);
    // Still 1: the client that reads has kept its connection through all its replies.
    EXPECT_EQ(log->withLock([](ServedLog& l) { return l.ended; }), 1);
}

TEST_F(LocalSocketServerTest, AReplyTooLongForTheClientEndsItsConnectionAndItsPendingRequestIsToldWhy) {
    serve(serverSettings(),
          loggingAdmission([](ServedConnection& connection, std::uint32_t number, const std::string& document) {
              // 101 bytes is one more than the client accepts, though the server itself sends it
              // without complaint.
              connection.reply(number, document == "long" ? std::string(101, 'l') : document);
          }));
    auto client = connectClient(clientSettings());
    EXPECT_EQ(request(client, "short"), "short");
    EXPECT_EQ(errorOf([&] { request(client, "long"); }), IPCError::illFormedFrame);
    // The request that was pending learns the cause; one made after the connection is gone learns
    // only that it has ended.
    EXPECT_EQ(errorOf([&] { request(client, "again"); }), IPCError::connectionEnded);
    EXPECT_TRUE(eventually([&] { return log->withLock([](ServedLog& l) { return l.ended; }) == 1; }));
}

// Serves with an idle period of 30 virtual seconds. The number of sleepers on the clock shows
// whether that period is running: one while the service is idle, none while something keeps it
// busy. Clients keep the real clock, so their own timers never show up in the count.
class IdleExitTest : public LocalServiceFixture {
public:
    // Destroyed before the inherited server and task, so serving must be over by then; TearDown()
    // sees to that.
    runtime::VirtualClock clock;

    void serveIdling() {
        LocalServerSettings settings = serverSettings();
        settings.idleExit = std::chrono::seconds(30);
        settings.clock = clock.clock();
        serve(settings, loggingAdmission());
    }
    /// Whether the idle period runs, and ends the service when it is over.
    bool endsAfterIdlePeriod() {
        // Wait for the sleeper before moving time: an advance made before the server went to sleep
        // wouldn't count towards its period. Then 29 s must leave it running, and one more
        // completes the 30.
        if (!eventually([&] { return clock.sleeperCount() == 1; })) return false;
        clock.advance(std::chrono::seconds(29));
        if (serving.isFinished()) return false;
        clock.advance(std::chrono::seconds(1));
        return eventually([&] { return serving.isFinished(); });
    }
    /// Time passes with no idle period running, and the service stays.
    void passTimeBusy() {
        // Twice the idle period passes, so a timer left running by mistake would end the service
        // here.
        ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 0; }));
        clock.advance(std::chrono::seconds(60));
        EXPECT_FALSE(serving.isFinished());
    }
};

TEST_F(IdleExitTest, AnIdleServiceRemovesItsSocketAndEnds) {
    serveIdling();
    EXPECT_TRUE(endsAfterIdlePeriod());
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    // Going idle is a normal end: value() would rethrow an error that run() had ended with.
    EXPECT_NO_THROW(awaitOn(thread.executor(), serving.value()));
}

TEST_F(IdleExitTest, AnAdmittedConnectionKeepsTheServiceUntilItEnds) {
    serveIdling();
    auto client = connectClient(clientSettings());
    passTimeBusy();
    client->close();
    // A full new period is required after the close; the time spent connected doesn't count
    // towards it.
    EXPECT_TRUE(endsAfterIdlePeriod());
    EXPECT_EQ(log->withLock([](ServedLog& l) { return l.ended; }), 1);
}

TEST_F(IdleExitTest, OpenActivityKeepsTheServiceUntilItEnds) {
    serveIdling();
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
    server->beginActivity();
    // Activities are counted, not flagged: after two begins, one end still leaves the service
    // busy.
    server->beginActivity();
    passTimeBusy();
    server->endActivity();
    passTimeBusy();
    server->endActivity();
    EXPECT_TRUE(endsAfterIdlePeriod());
}

TEST_F(IdleExitTest, ARefusedPeerDoesNotKeepTheServiceAlive) {
    LocalServerSettings settings = serverSettings();
    settings.expectedPeerExecutable = std::filesystem::canonical("/bin/sh");
    settings.idleExit = std::chrono::seconds(30);
    settings.clock = clock.clock();
    serve(settings, loggingAdmission());
    auto socket = rawConnection(socketPath);
    // The read returns once the server has turned the peer away, so the idle period is checked
    // with the refusal already behind it.
    EXPECT_TRUE(readToEnd(socket.get()).empty());
    EXPECT_TRUE(endsAfterIdlePeriod());
}

}  // namespace
}  // namespace vantely::ipc

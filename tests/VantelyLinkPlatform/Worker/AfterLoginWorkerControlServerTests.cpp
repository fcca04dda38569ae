/*
 * Drives a worker control server over Unix sockets: a test starts it with serve(), writes framed
 * requests and reads framed replies, matching them by frame number. The tests cover bad input,
 * size limits, connection and request budgets, lifetimes and the checks on who is connecting. The
 * server runs in the test process and shares the fixture's worker, network gate, call counter and
 * hand-driven lifetime clock, so a test can hold requests in flight or move time itself. serve()
 * has to come before the first connection; the test that forks a peer does so before serve().
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlNumbers.hpp"
#include "tests/VantelyLinkPlatform/Worker/WorkerControlServerTesting.hpp"
#include "tests/support/UnixSocketConnection.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::WorkerControlServerTest;
using Phase = AfterLoginWorkerSnapshot::Phase;

// The test changes this variable while the server runs in the same process, so the server has to
// look it up per status and cannot keep a value from start-up.
constexpr const char* policyRevisionVariable = "VANTELY_LINK_WORKER_POLICY_REVISION";

/// The reply's snapshot, failing the test when it is no status.
AfterLoginWorkerSnapshot statusSnapshot(const WorkerReply& reply) {
    // Throws because an ASSERT macro returns void and cannot be used in a function with a result;
    // GoogleTest reports the uncaught exception as a failure.
    const auto* status = std::get_if<WorkerReply::Status>(&reply.value);
    if (!status) throw std::runtime_error("the reply is no status");
    return status->value;
}

/// A status command padded with an unknown member to exactly `length` bytes.
std::string paddedStatus(std::size_t length) {
    // The frame is 26 bytes long and the filler goes in at offset 24, between the last two quotes.
    // A length of 30 adds four letters; one below 26 would wrap the unsigned subtraction.
    const std::string frame = R"({"status":{},"padding":""})";
    std::string document = frame;
    document.insert(document.size() - 2, length - frame.size(), 'p');
    return document;
}

/// Whether a connection to `path` is refused outright.
struct PolicyRevisionCase {
    const char* name;
    // Without a value the variable is unset for the row, which differs from setting it to an empty
    // string.
    std::optional<std::string> variable;
    // Without a value the snapshot must carry no revision at all, not zero.
    std::optional<std::uint64_t> carried;
};

TEST_F(WorkerControlServerTest, EveryStatusCarriesTheServersNumbersInPlaceOfTheWorkers) {
    serve();
    // The rows mark the edges of the number parser: a sign is accepted when the result fits, so
    // "-0" gives 0 while "-3" gives nothing. Surrounding spaces are not trimmed, and
    // 18446744073709551616 is one more than 64 unsigned bits can hold.
    const std::vector<PolicyRevisionCase> cases = {
        {"one", "1", 1},
        {"a plus sign", "+7", 7},
        {"minus zero", "-0", 0},
        {"a negative number", "-3", std::nullopt},
        {"a leading space", " 1", std::nullopt},
        {"a trailing space", "1 ", std::nullopt},
        {"two to the sixty-fourth", "18446744073709551616", std::nullopt},
        {"a dotted version", "1.0", std::nullopt},
        {"unset", std::nullopt, std::nullopt},
    };
    // Worked out with the server's own kind of parse, so the test holds for a build with no
    // version or a dotted one too: the expected number is then simply absent.
    const auto build = defaults::applicationBuildVersion();
    const auto expectedBuild = build ? strictUnsignedDecimal(*build) : std::nullopt;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The third argument of setenv makes it overwrite; without it the first row's value would
        // remain for the later ones.
        if (row.variable)
            ::setenv(policyRevisionVariable, row.variable->c_str(), 1);
        else
            ::unsetenv(policyRevisionVariable);
        AfterLoginWorkerSnapshot snapshot = statusSnapshot(exchange(status()));
        EXPECT_EQ(snapshot.registrationPolicyRevision, row.carried);
        EXPECT_EQ(snapshot.executableBuildNumber, expectedBuild);
        // The worker was never started here, so the server's numbers are filled in even for a
        // stopped worker.
        EXPECT_EQ(snapshot.phase, Phase::stopped);
    }
    ::unsetenv(policyRevisionVariable);
}

TEST_F(WorkerControlServerTest, RequestsThatAreNoCommandAreInvalid) {
    serve();
    // The last document names two commands. An unknown extra member is tolerated elsewhere in
    // these tests, so it is the second command that makes this one invalid.
    for (const std::string document : {"", "{}", "not json", R"({"status":{},"pauseNow":{}})"}) {
        SCOPED_TRACE(document);
        auto socket = connect();
        // Three is not the number a connection would naturally start with, so the check below
        // shows that the reply repeats the request's number even when its document cannot be
        // decoded.
        sendRequest(socket.get(), 3, document);
        std::optional<testing::WorkerControlFrame> frame = readFrame(socket.get());
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->number, 3u);
        EXPECT_EQ(decodeWorkerReply(frame->document), failure(WorkerControlError::invalidRequest));
    }
}

TEST_F(WorkerControlServerTest, ACommandOfTheLimitIsCarriedOutAndALongerOneRefusedOnItsPrefix) {
    serve();
    auto socket = connect();
    // Exactly at the limit the command must still be carried out, with the unknown padding member
    // ignored.
    sendRequest(socket.get(), 1, paddedStatus(WorkerControlLimits::maximumCommandBytes));
    EXPECT_EQ(statusSnapshot(readReply(socket.get())).phase, Phase::stopped);

    // Only the prefix is sent: the answer cannot have waited for the document.
    const std::uint32_t length = WorkerControlLimits::maximumCommandBytes + 1 + ipc::framePrefixBytes;
    // The length goes out big-endian in four bytes, then the frame kind in one, then request
    // number 2 in four. No document follows, so a server waiting for one would leave the read
    // below without an answer.
    const Bytes prefix{static_cast<std::uint8_t>(length >> 24),
                       static_cast<std::uint8_t>(length >> 16),
                       static_cast<std::uint8_t>(length >> 8),
                       static_cast<std::uint8_t>(length),
                       static_cast<std::uint8_t>(ipc::FrameKind::request),
                       0,
                       0,
                       0,
                       2};
    ipc::testing::sendAll(socket.get(), prefix);
    std::optional<testing::WorkerControlFrame> frame = readFrame(socket.get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->number, 2u);
    EXPECT_EQ(decodeWorkerReply(frame->document), failure(WorkerControlError::invalidRequest));
    // After the refusal the connection itself is ended, so an over-long command also costs its
    // sender any further requests on that socket.
    EXPECT_TRUE(endsWithoutAByte(socket.get()));
}

TEST_F(WorkerControlServerTest, APolicyChangeAfterTheWorkerStoppedIsUnavailable) {
    serve();
    // The stop is awaited to its end first; otherwise the policy change could still reach a worker
    // that accepts it.
    testing::awaitOn(pool->get_executor(), worker->stop());
    EXPECT_EQ(exchange({WorkerCommand::PolicyChanged{}}), failure(WorkerControlError::unavailable));
    // Only work that needs the running worker becomes unavailable: a status is still answered
    // after the stop.
    EXPECT_EQ(statusSnapshot(exchange(status())).phase, Phase::stopped);
}

TEST_F(WorkerControlServerTest, AnInspectionReportsTheWorkerAndTheNetworkOfItsProcess) {
    serve();
    WorkerReply reply = exchange({WorkerCommand::Inspection{}});
    const auto* inspection = std::get_if<WorkerReply::Inspection>(&reply.value);
    ASSERT_TRUE(inspection);
    EXPECT_EQ(inspection->value.version, WorkerNetworkReport::currentVersion);
    EXPECT_EQ(inspection->value.worker.phase, Phase::stopped);
    EXPECT_EQ(inspection->value.network, LinkConnectivitySnapshot());
    EXPECT_EQ(networkCalls, 1);
}

TEST_F(WorkerControlServerTest, ASeventeenthRequestIsRefusedAtOnceWhileSixteenAreInFlight) {
    serve();
    // A closed gate holds each inspection inside its network call, which keeps its request slot
    // taken. It has to close before the first request is sent, or early ones could finish and free
    // their slots.
    networkGate.close();
    auto socket = connect();
    for (std::uint32_t number = 1; number <= WorkerXPCBudget::requestLimit; ++number)
        sendCommand(socket.get(), number, {WorkerCommand::Inspection{}});
    // Sending does not mean the server has started the work. Waiting for the call counter proves
    // that the whole budget is in use before the extra request arrives.
    ASSERT_TRUE(testing::eventually([&] { return networkCalls == WorkerXPCBudget::requestLimit; }));
    // From another connection, so the budget is the server's, not the connection's.
    auto late = connect();
    sendCommand(late.get(), 17, {WorkerCommand::PauseNow{}});
    // This reply is read while the gate is still closed, so the refusal cannot have waited for a
    // slot to come free.
    std::optional<testing::WorkerControlFrame> refused = readFrame(late.get());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->number, 17u);
    EXPECT_EQ(decodeWorkerReply(refused->document), failure(WorkerControlError::invalidRequest));
    // The refused command was a pause, so an unchanged phase is the sign that it did not reach the
    // worker.
    EXPECT_EQ(worker->snapshot().phase, Phase::stopped);

    networkGate.open();
    std::vector<std::uint32_t> answered;
    // The number is recorded but its order is not checked, since requests held together may finish
    // in any order once the gate opens.
    for (std::uint32_t count = 0; count < WorkerXPCBudget::requestLimit; ++count) {
        std::optional<testing::WorkerControlFrame> frame = readFrame(socket.get());
        ASSERT_TRUE(frame);
        EXPECT_TRUE(std::holds_alternative<WorkerReply::Inspection>(decodeWorkerReply(frame->document).value));
        answered.push_back(frame->number);
    }
    EXPECT_EQ(answered.size(), WorkerXPCBudget::requestLimit);
    EXPECT_EQ(networkCalls, WorkerXPCBudget::requestLimit);
    // The slots are back.
    EXPECT_TRUE(
        testing::eventually([&] { return std::holds_alternative<WorkerReply::Status>(exchange(status()).value); }));
}

TEST_F(WorkerControlServerTest, AConnectionIsEndedSixSecondsAfterItWasAdmitted) {
    serve();
    auto socket = connect();
    sendCommand(socket.get(), 1, status());
    readReply(socket.get());
    // The lifetime timer must already be sleeping before the clock is moved. If it were set after
    // the advance, it would count from the later time and the last step would not end the
    // connection.
    ASSERT_TRUE(testing::eventually([&] { return lifetimes.sleeperCount() == 1; }));
    // One millisecond before the end a second request is still answered. That request does not
    // extend the lifetime either, as the remaining millisecond is enough to end the connection.
    lifetimes.advance(AfterLoginWorkerControlServer::connectionLifetime - 1ms);
    sendCommand(socket.get(), 2, status());
    EXPECT_EQ(readFrame(socket.get())->number, 2u);
    lifetimes.advance(1ms);
    EXPECT_TRUE(endsWithoutAByte(socket.get()));
}

TEST_F(WorkerControlServerTest, TheNinthConnectionIsRefusedUntilOneOfTheEightEnds) {
    serve();
    std::vector<files::OwnedDescriptor> open;
    for (std::uint32_t index = 0; index < WorkerXPCBudget::connectionLimit; ++index) {
        open.push_back(connect());
        sendCommand(open.back().get(), 1, status());
        // A connect can succeed while the socket only waits in the listen queue. Reading a reply
        // proves that this connection was admitted and holds a slot before the next one is opened.
        readReply(open.back().get());
    }
    auto ninth = connect();
    // Refusal looks like an accepted socket that closes with no data, not like a failed connect.
    EXPECT_TRUE(endsWithoutAByte(ninth.get()));

    // Eight sleeping timers, not nine, also shows that the refused connection was given no
    // lifetime.
    ASSERT_TRUE(testing::eventually(
        [&] { return lifetimes.sleeperCount() == static_cast<std::size_t>(WorkerXPCBudget::connectionLimit); }));
    lifetimes.advance(AfterLoginWorkerControlServer::connectionLifetime);
    for (auto& socket : open) EXPECT_TRUE(endsWithoutAByte(socket.get()));
    // A fresh connection must now be served, which proves that the expired ones gave their slots
    // back.
    EXPECT_EQ(statusSnapshot(exchange(status())).phase, Phase::stopped);
}

TEST_F(WorkerControlServerTest, InvalidatingEndsEveryConnectionAndRefusesLaterOnes) {
    serve();
    std::vector<files::OwnedDescriptor> open;
    for (int index = 0; index < 2; ++index) {
        open.push_back(connect());
        sendCommand(open.back().get(), 1, status());
        // With the reply read, both connections are known to be admitted, so invalidate() is
        // tested on live connections and not on queued ones.
        readReply(open.back().get());
    }
    server->invalidate();
    for (auto& socket : open) EXPECT_TRUE(endsWithoutAByte(socket.get()));
    // Polled because the listener may still accept for a moment after invalidate() returns.
    EXPECT_TRUE(testing::eventually([&] { return !testing::connectUnixSocket(socketPath); }));
}

TEST_F(WorkerControlServerTest, APeerRunningAnotherProgramGetsNoByte) {
    serve();
    // The script builds the frame by hand: a big-endian length, a kind byte and a request number.
    // The length covers the five bytes of kind and number plus the 13-byte document, so 18 here.
    // Errors on send and receive are swallowed because the server may close at any point, and the
    // script reports only how many bytes it got.
    const std::string peer = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.settimeout(30)
document = b'{"status":{}}'
try:
    s.sendall(struct.pack('>IBI', len(document) + 5, 1, 1) + document)
except OSError:
    pass
received = 0
while True:
    try:
        chunk = s.recv(4096)
    except OSError:
        break
    if not chunk:
        break
    received += len(chunk)
print(received)
)";
    testing::ProcessResult result = testing::runProcess({"python3", "-c", peer, socketPath.string()});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "0\n");
    // It cost no slot: eight connections are still admitted.
    std::vector<files::OwnedDescriptor> open;
    // Filling the whole connection budget right afterwards would fail at the last connection if
    // the refused peer still held a slot.
    for (std::uint32_t index = 0; index < WorkerXPCBudget::connectionLimit; ++index) {
        open.push_back(connect());
        sendCommand(open.back().get(), 1, status());
        EXPECT_NO_THROW(readReply(open.back().get()));
    }
}

/// A child that becomes `nobody`, connects, sends a status request and
/// exits 0 when the server closes the connection without a byte.
pid_t forkPeerOfAnotherUser(const std::filesystem::path& socketPath, int startFd) {
    // The address and the request are built before the fork because building them may allocate,
    // and a child forked from a threaded process may find the allocator locked.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    const Bytes request = ipc::testing::frameBytes(ipc::FrameKind::request, 1, R"({"status":{}})");
    pid_t child = ::fork();
    // The parent gets the child's id, or -1 when the fork failed, which the caller checks for.
    if (child != 0) return child;
    // Only system calls from here: the parent may have had other threads.
    char go = 0;
    // Blocks until the parent has the server running and writes the go byte. Each step from here
    // exits with its own code, so the parent's failed check tells which one went wrong.
    if (::read(startFd, &go, 1) != 1) ::_exit(2);
    // The group has to change first: once the user is no longer root, the process may not change
    // its group.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    // With this limit a server that neither answers nor closes makes the child exit 1 after thirty
    // seconds, so the parent's waitpid does not hang.
    timeval limit{30, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::uint8_t buffer[256];
    // Zero is an orderly close. Linux reports ECONNRESET instead when the other side closes with
    // the request still unread, so both count as a refusal without a byte.
    ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
    ::_exit(count == 0 || (count < 0 && errno == ECONNRESET) ? 0 : 1);
}

TEST_F(WorkerControlServerTest, APeerOfAnotherUserIsRefusedWithoutUsingASlot) {
    if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
    // A folder that user may enter, and a socket it may connect to: only the server's check stands.
    const std::filesystem::path open = root / "open";
    // Reaching the socket takes search permission on each folder of its path, so the root folder
    // is opened up as well as the new one.
    std::filesystem::create_directory(open);
    std::filesystem::permissions(root, std::filesystem::perms::all);
    std::filesystem::permissions(open, std::filesystem::perms::all);
    const std::filesystem::path path = open / "after-login.sock";
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    // Forked before any thread of the server exists.
    pid_t child = forkPeerOfAnotherUser(path, start[0]);
    ASSERT_GT(child, 0);
    ::close(start[0]);
    serve(path);
    // Connecting to a Unix socket needs write permission on its file. The file exists only after
    // serve(), and the child must not try before this, so the go byte follows.
    std::filesystem::permissions(path, std::filesystem::perms::all);
    ASSERT_EQ(::write(start[1], "1", 1), 1);
    ::close(start[1]);
    int childStatus = 0;
    ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
    // Checked before the exit code, which has a meaning only for a child that was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(childStatus));
    EXPECT_EQ(WEXITSTATUS(childStatus), 0);

    std::vector<files::OwnedDescriptor> admitted;
    for (std::uint32_t index = 0; index < WorkerXPCBudget::connectionLimit; ++index) {
        admitted.push_back(connect());
        sendCommand(admitted.back().get(), 1, status());
        EXPECT_NO_THROW(readReply(admitted.back().get()));
    }
}

struct WorkerCallCase {
    const char* name;
    WorkerCommand command;
    AfterLoginWorkerSnapshot::Phase phase;
};

TEST_F(WorkerControlServerTest, EachCommandIsAnsweredWithTheSnapshotAfterItsWork) {
    serve();
    testing::awaitOn(pool->get_executor(), worker->start());
    // The rows share one worker and run in order. The pause comes last because it leaves the
    // worker in storageFailure, which the other rows would otherwise see.
    const std::vector<WorkerCallCase> cases = {
        {"status", {WorkerCommand::Status{}}, Phase::paused},
        {"reconcile", {WorkerCommand::Reconcile{}}, Phase::paused},
        {"pauseNow", {WorkerCommand::PauseNow{}}, Phase::storageFailure},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(statusSnapshot(exchange(row.command)).phase, row.phase);
    }
}

}  // namespace
}  // namespace vantely

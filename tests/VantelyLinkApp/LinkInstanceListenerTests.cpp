/*
 * Tests the first instance's listener from outside, with launches and with raw clients that write
 * frames of their own. A raw client builds a frame, sends it through listenerExchange and looks at
 * what came back; a refusal shows as a closed connection without an answer. Since a refused
 * request leaves nothing to wait for, these tests then forward a good one and expect it alone in
 * the log. Forked children stand in where a launch must be killed or run as another user.
 */
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/IPC/Frame.hpp"
#include "tests/VantelyLinkApp/LinkInstanceHandoffTesting.hpp"
#include "tests/support/ForkedChildren.hpp"
#include "tests/support/UnixSocketConnection.hpp"

namespace vantely::testing {
namespace {

using Role = LinkInstanceHandoff::Role;

/// A frame's bytes as a client writes them, its length prefix as given.
Bytes listenerFrame(std::uint32_t length, ipc::FrameKind kind, const std::string& document) {
    // The length goes out as four bytes, highest first, so 258 becomes 0, 0, 1, 2. It is given
    // apart from the document so that a case can state a wrong one. The last four bytes are the
    // same in every frame, and the acknowledgement test expects them back in the reply.
    Bytes bytes = {static_cast<std::uint8_t>(length >> 24),
                   static_cast<std::uint8_t>(length >> 16),
                   static_cast<std::uint8_t>(length >> 8),
                   static_cast<std::uint8_t>(length),
                   static_cast<std::uint8_t>(kind),
                   0,
                   0,
                   0,
                   1};
    append(bytes, viewOf(document));
    return bytes;
}

// The length counts framePrefixBytes on top of the document, so the document's size alone would be
// too small.
Bytes listenerRequest(const std::string& document) {
    return listenerFrame(static_cast<std::uint32_t>(document.size() + ipc::framePrefixBytes), ipc::FrameKind::request,
                         document);
}

/// Sends `bytes` and half-closes, then reads until the listener closes: what
/// it answered, or nothing when it refused or gave up on the connection;
/// false when it neither answered nor closed within 30 s.
bool listenerExchange(int socket, const Bytes& bytes, Bytes& answered) {
    // Without this limit a listener that neither answers nor closes would block the test for good.
    // When it runs out, recv fails with an error other than ECONNRESET, and the result is false.
    timeval limit{30, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // A listener that refused may have closed already: a failed send is no failure here.
    [[maybe_unused]] ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(socket, SHUT_WR);
    std::uint8_t buffer[4096];
    while (true) {
        // A stream may hand over the answer in pieces, so they are gathered until the end.
        ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        if (count == 0) return true;
        // A listener that closes with unread bytes left resets the connection; that is a refusal
        // too, so it counts as closed.
        if (count < 0) return errno == ECONNRESET;
        answered.insert(answered.end(), buffer, buffer + count);
    }
}

using LinkInstanceListenerTests = LinkInstanceHandoffFixture;

TEST_F(LinkInstanceListenerTests, ASocketLeftByAKilledFirstInstanceIsReplaced) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // It takes a real process: SIGKILL runs no destructors, so the socket's file stays behind as
    // after a crash.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's own loops: the parent's threads do not exist here.
        boost::asio::io_context childLoop;
        LinkInstanceSettings own = settings();
        // This loop is never run; the claim alone makes the socket file, which is all that has to
        // be left behind.
        own.socketExecutor = childLoop.get_executor();
        LinkInstanceHandoff first = LinkInstanceHandoff::claim({}, own);
        const char role = first.role() == Role::first ? '1' : '0';
        // The byte goes out after the claim, so the parent does not kill the child before the
        // socket exists. _exit keeps a failing child from running on into the parent's test code.
        if (::write(ready[1], &role, 1) != 1) ::_exit(1);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char role = 0;
    // The parent has closed its own write end, so a child that died early gives an end of file
    // here instead of a wait without end.
    ASSERT_EQ(::read(ready[0], &role, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(role, '1');
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Once the child is reaped its descriptors are closed, and any lock held through them is free
    // for the next claim.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    struct stat left {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &left), 0);
    ASSERT_TRUE(S_ISSOCK(left.st_mode));
    EXPECT_FALSE(connectUnixSocket(socketPath())) << "nothing listens on the socket left behind";
    LinkInstanceHandoff next = claimFirst();
    forward(handoffLink("after-crash"));
    ASSERT_TRUE(delivered.reach(1));
    EXPECT_EQ(delivered.all().front().links, std::vector<std::string>{handoffLink("after-crash")});
}

TEST_F(LinkInstanceListenerTests, LaunchesAtOnceEndWithOneListener) {
    constexpr int launches = 4;
    // A race may not show in one attempt, so it is run ten times, each round with a directory and
    // a log of its own.
    for (int round = 0; round < 10; ++round) {
        TemporaryDirectory roundDirectory;
        DeliveredRequests roundDelivered;
        LinkInstanceSettings roundSettings = settings();
        roundSettings.environment.runtimeDirectory = roundDirectory.path();
        // The slots exist before the threads start, so each thread fills only its own and the
        // vector never moves. The log is declared earlier and so outlives the handoffs that
        // deliver to it.
        std::vector<std::optional<LinkInstanceHandoff>> handoffs(launches);
        {
            // The latch lets all four go once the last has arrived. It is declared before the
            // threads, so they are joined at the end of the block while it still exists, and the
            // roles can then be read without a lock.
            std::latch start(launches);
            std::vector<std::jthread> threads;
            for (int index = 0; index < launches; ++index)
                threads.emplace_back([&, index] {
                    start.arrive_and_wait();
                    handoffs[index].emplace(
                        LinkInstanceHandoff::claim({handoffLink(std::to_string(index))}, roundSettings));
                });
        }
        int first = 0;
        int forwarded = 0;
        for (auto& handoff : handoffs) {
            // Which launch won is known only now. The others' requests have been waiting in it and
            // reach the log once it is attached.
            if (handoff->role() == Role::first) deliverToLog(*handoff, roundDelivered);
            first += handoff->role() == Role::first;
            forwarded += handoff->role() == Role::forwarded;
        }
        EXPECT_EQ(first, 1) << "round " << round;
        EXPECT_EQ(forwarded, launches - 1) << "round " << round;
        EXPECT_TRUE(roundDelivered.reach(launches - 1)) << "round " << round;
        EXPECT_EQ(roundDelivered.count(), static_cast<std::size_t>(launches - 1)) << "round " << round;
    }
}

TEST_F(LinkInstanceListenerTests, AClientOfAnotherUserIsRefused) {
    LinkInstanceHandoff first = claimFirst();
    // Opened for the test, so that the other user reaches the listener itself.
    ASSERT_EQ(::chmod(socketFolder().c_str(), 0711), 0);
    // Connecting to a Unix socket takes write permission on its file. With folder and socket open,
    // a refusal has to come from the listener and not from the file system.
    ASSERT_EQ(::chmod(socketPath().c_str(), 0777), 0);
    const std::string folder = socketFolder().string();
    // The request is well formed, so the user who sends it is the only thing wrong with it.
    const Bytes request = listenerRequest(encodeLinkInstanceRequest({true, {handoffLink("foreign")}}));
    int failed = runInChildrenAtOnce(1, [&](int) {
        constexpr uid_t nobody = 65534;
        // The order matters: the folder is entered first, since the other user may not be able to
        // walk the path to it, and the groups go before the user, since giving up the user ends
        // the right to change them. The test has to start with the privileges for this, or the
        // child reports failure.
        if (::chdir(folder.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 ||
            ::setuid(nobody) != 0)
            return false;
        auto socket = connectUnixSocket("app.sock");
        if (!socket) return false;
        Bytes answered;
        return listenerExchange(socket->get(), request, answered) && answered.empty();
    });
    EXPECT_EQ(failed, 0) << "the other user's client was answered, or could not connect";
    ASSERT_EQ(::chmod(socketFolder().c_str(), 0700), 0);
    forward(handoffLink("own"));
    ASSERT_TRUE(delivered.reach(1));
    EXPECT_EQ(delivered.all(), (std::vector<LinkInstanceRequest>{{true, {handoffLink("own")}}}));
}

struct MalformedRequestCase {
    std::string name;
    Bytes bytes;
};

TEST_F(LinkInstanceListenerTests, AnOversizedOrMalformedRequestDeliversNothing) {
    LinkInstanceHandoff first = claimFirst();
    const std::string valid = encodeLinkInstanceRequest({true, {handoffLink("valid")}});
    // This is the length of a document exactly at the bound; the case below goes one byte past it.
    const auto longest = static_cast<std::uint32_t>(LinkInstanceRequest::maximumDocumentBytes + ipc::framePrefixBytes);
    const Bytes whole = listenerRequest(valid);
    // The cases go wrong in the document, in the length, in the kind or by ending early. The
    // request cut short keeps the 9 bytes of header and 11 of the document, so its length promises
    // more than arrives before the half-close.
    const std::vector<MalformedRequestCase> cases = {
        {"not JSON", listenerRequest("hello")},
        {"no request's fields", listenerRequest(R"({"open":"vantely-benchmark://test/1"})")},
        {"another scheme", listenerRequest(R"({"activate":true,"links":["https://example.com/"]})")},
        {"deeply nested", listenerRequest(std::string(8000, '[') + std::string(8000, ']'))},
        {"one byte over the bound", listenerFrame(longest + 1, ipc::FrameKind::request,
                                                  std::string(LinkInstanceRequest::maximumDocumentBytes + 1, '{'))},
        {"a length no frame has", listenerFrame(0xFFFFFFFFu, ipc::FrameKind::request, valid)},
        {"a frame too short for its kind", listenerFrame(2, ipc::FrameKind::request, "")},
        {"a reply instead of a request",
         listenerFrame(static_cast<std::uint32_t>(valid.size() + ipc::framePrefixBytes), ipc::FrameKind::reply, valid)},
        {"a frame of no kind", listenerFrame(static_cast<std::uint32_t>(valid.size() + ipc::framePrefixBytes),
                                             static_cast<ipc::FrameKind>(9), valid)},
        {"a request cut short", Bytes(whole.begin(), whole.begin() + 20)},
        {"half a header", Bytes{0, 0}},
    };
    for (const auto& testCase : cases) {
        // Each case needs a fresh connection, as the exchange reads until the listener closes the
        // old one.
        auto socket = connectUnixSocket(socketPath());
        ASSERT_TRUE(socket) << testCase.name;
        Bytes answered;
        EXPECT_TRUE(listenerExchange(socket->get(), testCase.bytes, answered)) << testCase.name;
        EXPECT_TRUE(answered.empty()) << testCase.name;
    }
    // The listener still serves, and what came before delivered nothing.
    forward(handoffLink("valid"));
    ASSERT_TRUE(delivered.reach(1));
    EXPECT_EQ(delivered.all(), (std::vector<LinkInstanceRequest>{{true, {handoffLink("valid")}}}));
}

TEST_F(LinkInstanceListenerTests, ARequestIsAcknowledgedOnceDeliveryIsQueued) {
    LinkInstanceHandoff first = claimFirst();
    auto socket = connectUnixSocket(socketPath());
    ASSERT_TRUE(socket);
    Bytes answered;
    ASSERT_TRUE(listenerExchange(socket->get(), listenerRequest(encodeLinkInstanceRequest({true, {}})), answered));
    ASSERT_TRUE(delivered.reach(1));
    const std::string acknowledgement = "{}";
    // The whole frame is compared: a reply whose document is {} and whose length is 2 plus
    // framePrefixBytes.
    EXPECT_EQ(answered, listenerFrame(static_cast<std::uint32_t>(acknowledgement.size() + ipc::framePrefixBytes),
                                      ipc::FrameKind::reply, acknowledgement));
}

}  // namespace
}  // namespace vantely::testing

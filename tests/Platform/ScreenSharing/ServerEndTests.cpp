#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "Platform/ScreenSharing/KnownVNCServers.hpp"
#include "Platform/ScreenSharing/ServerEnd.hpp"
#include "Platform/ScreenSharing/SystemInstalled.hpp"
#include "tests/Platform/ScreenSharing/ScreenSharingTesting.hpp"

namespace vantely::screensharing {
namespace {

using testing::vncPort;
using vantely::testing::connectToLoopback;
using vantely::testing::inScratchNetwork;
using vantely::testing::TemporaryDirectory;
using vantely::testing::TestSocket;
using vantely::testing::TestXvnc;
using vantely::testing::XvncOptions;

/// The one holder of an accepted server end, failing the test when there is not exactly one.
const ServerProcess* onlyHolder(const ServerEndLookup& lookup) {
    const ServerEnd* end = std::get_if<ServerEnd>(&lookup);
    EXPECT_NE(end, nullptr) << "lookup index " << lookup.index();
    if (!end) return nullptr;
    EXPECT_NE(end->inode, 0u);
    EXPECT_EQ(end->holders.size(), 1u);
    return end->holders.size() == 1 ? &end->holders.front() : nullptr;
}

bool isRunning(char state) { return state != 'Z' && state != 'X' && state != '?'; }

/// Starts Xvnc with `options` (on the VNC port by default) in a scratch
/// network of the test's own, connects to it, and gives `check` our socket,
/// the accepted server end and its one holder, which must be that Xvnc.
template <class Check>
void checkServerEndAtXvnc(const XvncOptions& options, Check check) {
    inScratchNetwork([&] {
        TestXvnc xvnc;
        auto failure = xvnc.start(options);
        ASSERT_EQ(failure, std::nullopt) << *failure;
        TestSocket client = connectToLoopback(options.port);
        ASSERT_GE(client.fd(), 0);
        ServerEndLookup lookup = testing::acceptedServerEnd(client.fd());
        const ServerProcess* holder = onlyHolder(lookup);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->pid, xvnc.server->pid());
        check(client, std::get<ServerEnd>(lookup), *holder);
    });
}

TEST(ServerEnd, XvncHoldsTheServerEndOfOurConnection) {
    SKIP_WITHOUT_XVNC();
    checkServerEndAtXvnc(XvncOptions{}, [](const TestSocket&, const ServerEnd& end, const ServerProcess& holder) {
        EXPECT_EQ(end.socketUID, ::geteuid());
        EXPECT_EQ(holder.realUID, ::geteuid());
        EXPECT_EQ(holder.effectiveUID, ::geteuid());
        EXPECT_TRUE(isRunning(holder.state)) << holder.state;
        // Started as "Xvnc", a link: the kernel names the file that runs.
        EXPECT_EQ(holder.executable, testing::xtigervnc);
        EXPECT_FALSE(holder.executableDeleted);
        EXPECT_TRUE(isSystemInstalled(holder.executable.value_or("")));
        EXPECT_TRUE(isKnownVNCServer(holder.executable.value_or("")));
    });
}

TEST(ServerEnd, AConnectionNotYetAcceptedHasNoHolderUntilItIs) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inScratchNetwork([&] {
        testing::HeldBackPythonServer python(vncPort);
        pid_t pid = python.listeningPid();
        ASSERT_GT(pid, 0) << "python3 did not start listening";
        TestSocket client = connectToLoopback(vncPort);
        ASSERT_GE(client.fd(), 0);

        // In the listener's queue: a socket of the server's user, held by no process yet.
        ServerEndLookup waiting = serverEndOf(client.fd());
        ASSERT_TRUE(std::holds_alternative<ServerEnd>(waiting)) << waiting.index();
        EXPECT_EQ(std::get<ServerEnd>(waiting).inode, 0u);
        EXPECT_TRUE(std::get<ServerEnd>(waiting).holders.empty());
        EXPECT_EQ(std::get<ServerEnd>(waiting).socketUID, ::geteuid());

        python.releaseAccept();
        ServerEndLookup accepted = testing::acceptedServerEnd(client.fd());
        const ServerProcess* holder = onlyHolder(accepted);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(holder->pid, pid);
        EXPECT_TRUE(isRunning(holder->state)) << holder->state;
        ASSERT_TRUE(holder->executable);
        EXPECT_TRUE(std::filesystem::path(*holder->executable).filename().string().starts_with("python3"))
            << *holder->executable;
        // A listener on the port is not enough: python3 is no VNC server.
        EXPECT_FALSE(isKnownVNCServer(*holder->executable));
    });
}

TEST(ServerEnd, ACopyOfXvncIsNotSystemInstalledAndItsDeletionShows) {
    SKIP_WITHOUT_XVNC();
    TemporaryDirectory directory;
    const std::string copy = directory.file("Xtigervnc");
    std::filesystem::copy_file(testing::xtigervnc, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    XvncOptions fromTheCopy;
    fromTheCopy.executable = copy;
    checkServerEndAtXvnc(fromTheCopy, [&](const TestSocket& client, const ServerEnd&, const ServerProcess& running) {
        EXPECT_EQ(running.executable, std::filesystem::canonical(copy).string());
        EXPECT_FALSE(running.executableDeleted);
        // Its name is a known server's; only where it lies tells it apart.
        EXPECT_TRUE(isKnownVNCServer(running.executable.value_or("")));
        EXPECT_FALSE(isSystemInstalled(running.executable.value_or("")));

        ASSERT_TRUE(running.executable);
        const std::string resolved = *running.executable;
        ASSERT_TRUE(std::filesystem::remove(copy));
        ServerEndLookup deleted = serverEndOf(client.fd());
        const ServerProcess* holder = onlyHolder(deleted);
        ASSERT_NE(holder, nullptr);
        EXPECT_TRUE(holder->executableDeleted);
        EXPECT_EQ(holder->executable, resolved);
        EXPECT_FALSE(isSystemInstalled(holder->executable.value_or("")));
    });
}

TEST(ServerEnd, XvncOfAnotherUserIsTheirs) {
    SKIP_WITHOUT_XVNC();
    if (::geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
    constexpr uid_t nobody = 65534;
    XvncOptions ofNobody;
    ofNobody.runAsUID = nobody;
    checkServerEndAtXvnc(ofNobody, [&](const TestSocket&, const ServerEnd& end, const ServerProcess& holder) {
        EXPECT_EQ(end.socketUID, nobody);
        EXPECT_EQ(holder.realUID, nobody);
        EXPECT_EQ(holder.effectiveUID, nobody);
        EXPECT_EQ(holder.executable, testing::xtigervnc);
    });
}

TEST(ServerEnd, NoSocketHereIsTheFarEndOfThese) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    inScratchNetwork([&] {
        TestSocket listener = vantely::testing::listenOnLoopbackAt(vncPort, 4);

        // The server accepts, then closes its end: only the kernel's remnant of it is left.
        TestSocket abandoned = connectToLoopback(vncPort);
        ASSERT_GE(abandoned.fd(), 0);
        abandoned.giveUpReadsAfter(std::chrono::seconds(10));
        vantely::testing::acceptOn(listener).reset();
        ASSERT_TRUE(abandoned.readsEnd());

        // The server resets the connection: ours is no longer connected at all.
        TestSocket reset = connectToLoopback(vncPort);
        ASSERT_GE(reset.fd(), 0);
        reset.giveUpReadsAfter(std::chrono::seconds(10));
        {
            TestSocket accepted = vantely::testing::acceptOn(listener);
            linger abort{1, 0};
            ::setsockopt(accepted.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ASSERT_THROW(reset.receiveExactly(1), std::runtime_error) << "the reset";

        // A datagram socket "connected" to the port: the lookup meets only the TCP listener.
        TestSocket datagram = testing::datagramSocketConnectedTo(vncPort);
        ASSERT_GE(datagram.fd(), 0);
        TestSocket unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));

        const std::pair<const char*, int> cases[] = {
            {"the server closed its end", abandoned.fd()}, {"the server reset the connection", reset.fd()},
            {"a datagram socket", datagram.fd()},          {"a listener", listener.fd()},
            {"an unconnected socket", unconnected.fd()},   {"no descriptor", -1},
        };
        for (const auto& [name, fd] : cases)
            EXPECT_TRUE(std::holds_alternative<ServerEndMissing>(serverEndOf(fd))) << name;
    });
}

}  // namespace
}  // namespace vantely::screensharing

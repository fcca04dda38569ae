// What the server does when an accept fails: a process out of descriptors
// pauses accepting, twice as long after each failure up to about a second,
// and serves the waiting client once descriptors are free again, with the
// connections it admitted before still served; a socket that cannot accept
// at all ends the service with its error.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstring>
#include <string>

#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/DescriptorExhaustion.hpp"

namespace vantely::ipc {
namespace {

using namespace ipc::testing;
using namespace std::chrono_literals;
using Pause = runtime::Clock::duration;

/// Serves `listening` with the test settings on `clock`, answering each
/// request with its document.
struct EchoServer {
    EchoServer(PeerThread& thread, files::OwnedDescriptor listening, std::filesystem::path socketPath,
               const runtime::Clock& clock, std::optional<runtime::Clock::duration> idleExit = std::nullopt) {
        LocalServerSettings settings = LocalServiceFixture::serverSettings();
        settings.clock = clock;
        settings.idleExit = idleExit;
        auto admission = [](std::shared_ptr<ServedConnection> connection) {
            std::weak_ptr<ServedConnection> weak = connection;
            ConnectionHandlers handlers;
            handlers.request = [weak](std::uint32_t number, std::string document) {
                if (auto connection = weak.lock()) connection->reply(number, document);
            };
            handlers.oversizedRequest = [](std::uint32_t) {};
            handlers.ended = [] {};
            return std::optional<ConnectionHandlers>(std::move(handlers));
        };
        server = LocalSocketServer::make(thread.executor(), std::move(listening), std::move(socketPath),
                                         std::move(settings), admission);
        serving = runtime::spawn(thread.executor(), server->run());
    }
    ~EchoServer() {
        serving.cancel();
        EXPECT_TRUE(eventually([&] { return serving.isFinished(); }));
    }

    std::shared_ptr<LocalSocketServer> server;
    runtime::Task<void> serving;
};

/// Sends request `number` and reads exactly its echoed reply; whether it came.
bool echoed(int socket, std::uint32_t number, const std::string& document) {
    sendAll(socket, frameBytes(FrameKind::request, number, document));
    const Bytes expected = frameBytes(FrameKind::reply, number, document);
    Bytes received(expected.size());
    std::size_t filled = 0;
    while (filled < received.size()) {
        ssize_t count = ::recv(socket, received.data() + filled, received.size() - filled, 0);
        if (count <= 0) return false;
        filled += static_cast<std::size_t>(count);
    }
    return received == expected;
}

/// The pause the server takes next on `clock`; a failed test and nothing
/// when the service ends instead.
std::optional<Pause> nextPause(const runtime::VirtualClock& clock, const runtime::Task<void>& serving) {
    runtime::testing::waitUntil([&] { return clock.sleeperCount() == 1 || serving.isFinished(); },
                                "a pause or the end of the service");
    if (serving.isFinished()) {
        ADD_FAILURE() << "the service ended";
        return std::nullopt;
    }
    return *clock.nextDeadline() - clock.now();
}

TEST(LocalSocketServerOutOfDescriptors, PausesLongerEachTimeThenServesTheWaitingClientAndKeepsItsConnections) {
    vantely::testing::inChildWithDescriptorLimit(256, [] {
        TemporaryDirectory runtimeDirectory;
        PeerThread thread;
        runtime::VirtualClock pauses;
        auto service = startListeningService("echo", {.runtimeDirectory = runtimeDirectory.path()},
                                             ServiceStart::foreground);
        ASSERT_TRUE(service);
        const auto socketPath = service->location.socketPath;
        EchoServer echo(thread, std::move(service->listening), socketPath, pauses.clock());

        auto earlier = rawConnection(socketPath);
        ASSERT_TRUE(echoed(earlier.get(), 1, "before"));

        // The waiting client's socket is made while there are descriptors;
        // its connection completes in the kernel and waits to be accepted.
        files::OwnedDescriptor waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(waiting.isOpen());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        vantely::testing::sleepOnceOn(thread.executor(), pauses);
        vantely::testing::TakenDescriptors allTaken;
        ASSERT_TRUE(allTaken.exhausted());
        ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

        // Each accept fails while the client waits: the server pauses instead
        // of ending, and tries again only when the pause is over.
        auto longest = vantely::testing::followAcceptPauses(pauses, [&] { return nextPause(pauses, echo.serving); });
        ASSERT_TRUE(longest);

        allTaken.release();
        // The server still sleeps its longest pause, as the last look found it.
        runtime::testing::advanceOnceAsleep(pauses, 1, *longest, "the longest pause");
        timeval limit{30, 0};
        ::setsockopt(waiting.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_TRUE(echoed(waiting.get(), 1, "waited"));
        EXPECT_TRUE(echoed(earlier.get(), 2, "again"));
        auto next = rawConnection(socketPath);
        EXPECT_TRUE(echoed(next.get(), 1, "after"));
        EXPECT_FALSE(echo.serving.isFinished());
    });
}

TEST(LocalSocketServerUnusableListener, ASocketThatCannotAcceptEndsTheServiceWithItsError) {
    TemporaryDirectory directory;
    PeerThread thread;
    // Bound but never made to listen: every accept fails with EINVAL.
    files::OwnedDescriptor unusable(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(unusable.isOpen());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory.file("unusable.sock");
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(unusable.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    runtime::VirtualClock clock;
    EchoServer echo(thread, std::move(unusable), path, clock.clock(), 30s);

    ASSERT_TRUE(eventually([&] { return echo.serving.isFinished(); }));
    // Nothing of it left to keep a process that ends with it waiting.
    EXPECT_TRUE(eventually([&] { return clock.sleeperCount() == 0; })) << "neither a pause nor the idle period";
    try {
        awaitOn(thread.executor(), echo.serving.value());
        ADD_FAILURE() << "the service ended without an error";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), boost::system::errc::invalid_argument);
    }
}

}  // namespace
}  // namespace vantely::ipc

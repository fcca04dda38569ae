/*
 * Tests the on-demand start of a service: a client finds nobody listening, starts the echo program
 * and connects to it as a separate process. That process writes its pid to the lock file, which
 * the tests compare with the pid the service itself reports, and which TearDown() uses to stop it.
 * The last test takes the lock within the test process instead. Apart from the session and
 * descriptor checks, which look into /proc, everything is observed through clients and files.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/ServiceLocation.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"

namespace vantely::ipc {
namespace {

using namespace ipc::testing;

/// Clients that start the echo service (tests/Platform/IPC/peers) on first
/// connect, in a runtime directory of their own.
class ServiceStartTest : public ::testing::Test {
public:
    TemporaryDirectory runtimeDirectory;
    files::UserEnvironment environment{.runtimeDirectory = runtimeDirectory.path()};
    // Locating the service also makes its private folder, so a test can put a stale socket there
    // before a service has ever run. It needs `environment`, which needs the directory above it.
    ServiceLocation location = serviceLocation("echo", environment);
    PeerThread thread;

    LocalClientSettings startingClient(std::string idleExitSeconds = "30") const {
        LocalClientSettings settings;
        settings.serviceName = "echo";
        settings.environment = environment;
        // Here the two sides are different programs: the client expects the echo service's
        // executable, and the service is given the path of this test's own in its arguments.
        settings.expectedPeerExecutable = std::filesystem::canonical(VANTELY_ECHO_SERVICE);
        settings.spawnArguments = std::vector<std::string>{VANTELY_ECHO_SERVICE, "echo", ownExecutable().string(),
                                                           std::move(idleExitSeconds)};
        settings.maximumDocumentBytes = 1024;
        settings.clock = runtime::Clock::continuous();
        return settings;
    }
    std::shared_ptr<LocalServiceClient> connect(LocalClientSettings settings) {
        return awaitOn(thread.executor(), LocalServiceClient::connect(thread.executor(), std::move(settings)));
    }
    std::string request(const std::shared_ptr<LocalServiceClient>& client, std::string document) {
        return awaitOn(thread.executor(), client->request(std::move(document)));
    }
    // The pid as text, or empty when no service has made the lock file. Tests compare it directly
    // with std::to_string(pid), so the file must hold nothing but the digits.
    std::string lockedPid() const {
        std::error_code ignored;
        if (!std::filesystem::exists(location.lockPath, ignored)) return {};
        return runtimeDirectory.read("vantely-link/echo.lock");
    }

    void TearDown() override {
        // The service is nobody's child here: end it by the pid it locked.
        std::string pid = lockedPid();
        // Nothing to stop if no lock was ever taken or the process is already gone, as after an
        // idle exit. A test that locked from this very process leaves its own pid there, and
        // signalling that would end the test run.
        if (pid.empty() || std::stoi(pid) == ::getpid() || ::kill(std::stoi(pid), SIGTERM) != 0) return;
        // Signal 0 only asks whether the pid exists. waitpid() can't be used, as the service isn't
        // a child of this process.
        EXPECT_TRUE(eventually([&] { return ::kill(std::stoi(pid), 0) != 0; }));
    }
};

TEST_F(ServiceStartTest, TheFirstConnectStartsTheServiceWhichHoldsTheLockWithItsPid) {
    auto client = connect(startingClient());
    EXPECT_EQ(request(client, "hello"), "hello");
    EXPECT_EQ(request(client, "pid"), lockedPid());
    EXPECT_FALSE(lockedPid().empty());
}

TEST_F(ServiceStartTest, TheServiceRunsInASessionOfItsOwnAndInheritsNoDescriptor) {
    // A descriptor a careless library left open across exec.
    int leaked[2];
    // pipe() without O_CLOEXEC leaves both ends open across an exec, so they reach the service
    // unless the start closes them.
    ASSERT_EQ(::pipe(leaked), 0);
    files::OwnedDescriptor readEnd(leaked[0]);
    files::OwnedDescriptor writeEnd(leaked[1]);
    // The link text names the pipe itself, not one end, so comparing against it finds either end
    // in the service.
    const std::string leakedLink = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(leaked[0]));
    auto client = connect(startingClient());
    const std::string pid = request(client, "pid");
    // A process whose session id equals its own pid leads that session, so it isn't tied to the
    // session of the tests.
    EXPECT_EQ(::getsid(std::stoi(pid)), std::stoi(pid));
    const std::filesystem::path descriptors = "/proc/" + pid + "/fd";
    for (int standard : {0, 1, 2})
        EXPECT_EQ(std::filesystem::read_symlink(descriptors / std::to_string(standard)), "/dev/null");
    for (const auto& entry : std::filesystem::directory_iterator(descriptors)) {
        // A descriptor may close between the listing and this read. The overload with an error
        // code then gives an empty path, which differs from the pipe's, instead of throwing.
        std::error_code gone;
        EXPECT_NE(std::filesystem::read_symlink(entry.path(), gone).string(), leakedLink) << entry.path();
    }
}

TEST_F(ServiceStartTest, TwoClientsRacingToStartItGetOneService) {
    // A second thread lets both connects run at the same time. The client made on it is also used
    // through its executor below.
    PeerThread otherThread;
    auto racing =
        runtime::spawn(otherThread.executor(), LocalServiceClient::connect(otherThread.executor(), startingClient()));
    auto client = connect(startingClient());
    auto other = awaitOn(otherThread.executor(), racing.value());
    std::string pid = request(client, "pid");
    EXPECT_EQ(awaitOn(otherThread.executor(), other->request("pid")), pid);
    // Both clients report one pid and it is the one in the lock file, so the loser of the race
    // connected to the winner's service.
    EXPECT_EQ(pid, lockedPid());
}

TEST_F(ServiceStartTest, AStaleSocketFileIsReplaced) {
    {
        // Closing a bound socket doesn't remove its file, so after this scope the path exists with
        // nobody behind it, as after a crash.
        files::OwnedDescriptor stale(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Fits, since serviceLocation() refuses paths too long for this field.
        std::strcpy(address.sun_path, location.socketPath.c_str());
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(location.socketPath));
    auto client = connect(startingClient());
    EXPECT_EQ(request(client, "after"), "after");
}

TEST_F(ServiceStartTest, WithNothingToStartNothingListeningIsUnavailable) {
    LocalClientSettings settings = startingClient();
    // Without arguments the client has no program to start and must report that nothing is
    // listening.
    settings.spawnArguments = std::nullopt;
    std::error_code error;
    try {
        connect(settings);
    } catch (const std::system_error& failure) {
        error = failure.code();
    }
    EXPECT_EQ(error, IPCError::serviceUnavailable);
}

TEST_F(ServiceStartTest, AnIdleServiceEndsAndRemovesItsSocket) {
    // One second of real time, since the service is another process and a virtual clock can't
    // reach it.
    auto client = connect(startingClient("1"));
    std::string pid = request(client, "pid");
    client->close();
    EXPECT_TRUE(eventually([&] { return ::kill(std::stoi(pid), 0) != 0; }));
    EXPECT_FALSE(std::filesystem::exists(location.socketPath));
}

TEST_F(ServiceStartTest, OneInstanceHoldsTheLockUntilItGoes) {
    auto first = startListeningService("echo", environment, ServiceStart::foreground);
    ASSERT_TRUE(first);
    EXPECT_EQ(lockedPid(), std::to_string(::getpid()));
    // The lock excludes a second instance even within the same process, and the refusal is an
    // empty result, not an exception.
    EXPECT_FALSE(startListeningService("echo", environment, ServiceStart::foreground));
    // Destroying the first instance gives the lock back, so the next start succeeds.
    first.reset();
    EXPECT_TRUE(startListeningService("echo", environment, ServiceStart::foreground));
}

}  // namespace
}  // namespace vantely::ipc

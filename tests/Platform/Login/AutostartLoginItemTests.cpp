#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Login/AutostartLoginItem.hpp"
#include "Platform/Login/AutostartText.hpp"
#include "Platform/Login/RunningWorker.hpp"
#include "tests/Platform/Login/LoginTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/UnixSocketConnection.hpp"

namespace vantely::login {
namespace {

using namespace login::testing;
using vantely::testing::awaitOn;
using vantely::testing::connectUnixSocket;
using vantely::testing::eventually;
using vantely::testing::PeerThread;
using vantely::testing::TemporaryDirectory;

/// The pid SO_PEERCRED names for whoever listens on `socketPath`.
std::optional<pid_t> listenerOf(const std::string& socketPath) {
    // On Linux, a client asking for SO_PEERCRED gets the credentials recorded when the other side
    // called listen, so connecting is enough and the listener need not accept or answer.
    const auto connection = connectUnixSocket(socketPath);
    if (!connection) return std::nullopt;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection->get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    return credentials.pid;
}

/// Whether an exclusive lock on `path` can be taken now (no file: yes).
bool lockIsFree(const std::string& path) {
    // This only probes: a lock taken here is released when the descriptor closes on return.
    files::OwnedDescriptor lock(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return !lock.isOpen() || ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

class AutostartLoginItemTest : public ::testing::Test {
public:
    TemporaryDirectory scratch;
    PeerThread thread;
    std::filesystem::path autostartFolder = scratch.path() + "/config/autostart";

    LoginItemDefinition definition(const std::filesystem::path& executable = VANTELY_STAND_IN_WORKER) {
        LoginItemDefinition worker = workerDefinition(executable);
        worker.socketPath = scratch.file("worker.sock");
        worker.lockPath = scratch.file("worker.lock");
        worker.environment = {{"VANTELY_LINK_WORKER_POLICY_REVISION", "1"},
                              {"LOGIN_TEST_SOCKET", worker.socketPath},
                              {"LOGIN_TEST_LOCK", worker.lockPath},
                              {"LOGIN_TEST_REPORT", scratch.file("report")}};
        return worker;
    }
    AutostartLoginItem item(const LoginItemDefinition& worker) { return AutostartLoginItem(worker, autostartFolder); }
    AutostartLoginItem item() { return item(definition()); }
    void unregister() { awaitOn(thread.executor(), item().unregisterItem()); }
    /// The worker that listens, once one does.
    std::optional<pid_t> awaitListener() {
        // Each attempt overwrites the pid, so if the wait runs out it is left empty and the caller
        // sees that nobody listened.
        std::optional<pid_t> pid;
        eventually([&] { return (pid = listenerOf(scratch.file("worker.sock"))).has_value(); });
        return pid;
    }
};

TEST_F(AutostartLoginItemTest, RegisteringStartsTheWorkerAndUnregisteringStopsIt) {
    // Each call of item() builds a new object. What registering did must therefore be found again
    // from the entry file and the socket, as it would be after a restart of the program.
    item().registerItem();
    EXPECT_EQ(item().status(), LoginItemState::enabled);
    EXPECT_EQ(scratch.read("config/autostart/" + workerEntryFile), renderAutostart(definition()));
    struct stat status {};
    ASSERT_EQ(::stat((autostartFolder / workerEntryFile).c_str(), &status), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the comparison
    // would notice those as well.
    EXPECT_EQ(status.st_mode & 07777, 0644u);

    std::optional<pid_t> worker = awaitListener();
    ASSERT_TRUE(worker.has_value());
    // Both sides are resolved, so a symbolic link in the build path does not make the same program
    // look different.
    EXPECT_EQ(std::filesystem::canonical("/proc/" + std::to_string(*worker) + "/exe"),
              std::filesystem::canonical(VANTELY_STAND_IN_WORKER));
    EXPECT_EQ(runningWorker(scratch.file("worker.sock"), VANTELY_STAND_IN_WORKER), worker);
    EXPECT_FALSE(lockIsFree(scratch.file("worker.lock")));
    // Detached: a session of its own that it does not lead, nothing of ours inherited.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(scratch.file("report")); }));
    EXPECT_EQ(scratch.read("report"), "descriptors: 0 1 2\nsession leader: no\n");
    EXPECT_NE(::getsid(*worker), ::getsid(0));

    unregister();
    // Checked without waiting: when unregistering completes, the worker must already have let go
    // of its lock.
    EXPECT_TRUE(lockIsFree(scratch.file("worker.lock")));
    EXPECT_EQ(item().status(), LoginItemState::notInstalled);
    EXPECT_FALSE(std::filesystem::exists(autostartFolder / workerEntryFile));
}

TEST_F(AutostartLoginItemTest, AListenerRunningAnotherProgramIsLeftAlone) {
    // This test program listens where the worker would: it is no worker.
    files::OwnedDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short of the array, whose zeroed last byte then ends the path.
    std::strncpy(address.sun_path, scratch.file("worker.sock").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    // Shows that the listener can be found and that it is this process. The empty result on the
    // next line is therefore due to the program it runs, not to a failed connection.
    EXPECT_EQ(listenerOf(scratch.file("worker.sock")), ::getpid());
    EXPECT_EQ(runningWorker(scratch.file("worker.sock"), VANTELY_STAND_IN_WORKER), std::nullopt);
    EXPECT_FALSE(stopRunningWorker(scratch.file("worker.sock"), VANTELY_STAND_IN_WORKER));
    // Unregistering goes by the same socket, so mistaking the listener for the worker would end
    // the test program itself.
    EXPECT_NO_THROW(unregister());
}

TEST_F(AutostartLoginItemTest, NobodyListeningIsNothingToStop) {
    EXPECT_EQ(runningWorker(scratch.file("worker.sock"), VANTELY_STAND_IN_WORKER), std::nullopt);
    EXPECT_NO_THROW(unregister());
}

struct EntryCase {
    const char* label;
    /// The entry's text for the scratch worker definition; nothing for no entry.
    std::function<std::optional<std::string>(const LoginItemDefinition&)> entry;
    LoginItemState expected;
};

class AutostartStatusTest : public AutostartLoginItemTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(AutostartStatusTest, ReadsTheEntry) {
    // Without text not even the autostart folder is created, so a missing folder must read as
    // notInstalled too.
    auto text = GetParam().entry(definition());
    if (text) {
        std::filesystem::create_directories(autostartFolder);
        scratch.write("config/autostart/" + workerEntryFile, *text);
    }
    EXPECT_EQ(item().status(), GetParam().expected);
}

// Apart from "none", every case starts from the entry the item itself would write, so the appended
// line alone accounts for a different state. In the last case that line is a mere comment, and
// only its 70,000 characters matter.
INSTANTIATE_TEST_SUITE_P(
    Entries, AutostartStatusTest,
    ::testing::Values(EntryCase{"none", [](const auto&) { return std::nullopt; }, LoginItemState::notInstalled},
                      EntryCase{"ours", [](const auto& d) { return renderAutostart(d); }, LoginItemState::enabled},
                      EntryCase{"hidden", [](const auto& d) { return renderAutostart(d) + "Hidden=true\n"; },
                                LoginItemState::blocked},
                      EntryCase{"disabled",
                                [](const auto& d) { return renderAutostart(d) + "X-GNOME-Autostart-enabled=false\n"; },
                                LoginItemState::blocked},
                      EntryCase{"tooLargeToRead",
                                [](const auto& d) { return renderAutostart(d) + std::string(70'000, '#') + "\n"; },
                                LoginItemState::unknown}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AutostartLoginItemTest, AnExecutableThatIsGoneIsReportedMissing) {
    std::filesystem::path copy = scratch.file("copy/vantely-link");
    placeProgram(copy);
    std::filesystem::create_directories(autostartFolder);
    scratch.write("config/autostart/" + workerEntryFile, renderAutostart(definition(copy)));
    EXPECT_EQ(item().status(), LoginItemState::enabled);
    std::filesystem::remove(copy);
    EXPECT_EQ(item().status(), LoginItemState::executableMissing);
}

}  // namespace
}  // namespace vantely::login

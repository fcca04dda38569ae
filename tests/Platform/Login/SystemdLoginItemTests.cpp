/*
 * Drives SystemdLoginItem with scripted systemctl answers, while unit files and the worker's lock
 * are real ones in a scratch folder. Registering writes the unit, reloads the manager and enables
 * the unit; status reads the output of `show`; unregistering disables, deletes, reloads and then
 * waits until the worker's lock is free. That wait sleeps on a virtual clock, so the tests move
 * time by hand, always after seeing that the removal is asleep.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Login/LoginTimings.hpp"
#include "Platform/Login/SystemdLoginItem.hpp"
#include "Platform/Login/UnitText.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/Login/LoginTesting.hpp"
#include "tests/Platform/Login/ScriptedCommands.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::login {
namespace {

using namespace login::testing;
using vantely::testing::awaitOn;
using vantely::testing::eventually;
using vantely::testing::PeerThread;
using vantely::testing::TemporaryDirectory;

class SystemdLoginItemTest : public ::testing::Test {
public:
    TemporaryDirectory scratch;
    ScriptedCommands commands;
    runtime::VirtualClock clock;
    PeerThread thread;
    std::filesystem::path unitFolder = scratch.path() + "/config/systemd/user";
    // The space makes each unit written here depend on quoting. The program itself exists only
    // after placeProgram.
    std::filesystem::path program = scratch.path() + "/bin/vantely link";

    LoginItemDefinition definition() {
        LoginItemDefinition worker = workerDefinition(program);
        worker.lockPath = scratch.file("worker.lock");
        return worker;
    }
    // Every call makes a new item; what was registered is known from the unit file alone.
    SystemdLoginItem item() { return SystemdLoginItem(definition(), unitFolder, commands.runner(), clock.clock()); }
    // Returns when the removal has ended, and throws what it threw.
    void unregister() { awaitOn(thread.executor(), item().unregisterItem()); }
};

struct ShowCase {
    const char* label;
    // A function and not a plain result, so that a row can also throw as a runner does that finds
    // no program.
    std::function<CommandResult()> answer;
    /// Whether the unit file's executable exists.
    bool programPresent;
    LoginItemState expected;
};

CommandResult shown(const char* output) { return {0, output, false}; }

// The fixture already is a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SystemdStatusTest : public SystemdLoginItemTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(SystemdStatusTest, ReadsTheManagersAnswer) {
    placeProgram(program);
    SystemdLoginItem systemd = item();
    systemd.registerItem();
    if (!GetParam().programPresent) std::filesystem::remove(program);
    // Set only after registerItem, whose own commands need the default exit code of 0; with a
    // failing answer the registration would throw before status is asked.
    commands.answer = [](const auto&) { return GetParam().answer(); };
    EXPECT_EQ(systemd.status(), GetParam().expected);
    // The last call, since the reload and the enable of the registration come before it.
    EXPECT_EQ(commands.calls().back(), systemctl({"show", "--property=LoadState,UnitFileState", workerUnitFile}));
}

// Both keys must appear exactly once, in either order, and form a known pair; anything else is
// unknown and not an error. The executable is considered only for an enabled unit: a disabled one
// is notInstalled even if its program is gone.
INSTANTIATE_TEST_SUITE_P(
    Answers, SystemdStatusTest,
    ::testing::Values(
        ShowCase{"notFound", [] { return shown("LoadState=not-found\nUnitFileState=\n"); }, true,
                 LoginItemState::notInstalled},
        ShowCase{"disabled", [] { return shown("LoadState=loaded\nUnitFileState=disabled\n"); }, true,
                 LoginItemState::notInstalled},
        ShowCase{"enabled", [] { return shown("LoadState=loaded\nUnitFileState=enabled\n"); }, true,
                 LoginItemState::enabled},
        ShowCase{"enabledInTheOtherOrder", [] { return shown("UnitFileState=enabled\nLoadState=loaded\n"); }, true,
                 LoginItemState::enabled},
        ShowCase{"enabledForThisBoot", [] { return shown("LoadState=loaded\nUnitFileState=enabled-runtime\n"); }, true,
                 LoginItemState::enabled},
        ShowCase{"linked", [] { return shown("LoadState=loaded\nUnitFileState=linked\n"); }, true,
                 LoginItemState::enabled},
        ShowCase{"masked", [] { return shown("LoadState=masked\nUnitFileState=masked\n"); }, true,
                 LoginItemState::blocked},
        ShowCase{"executableMissing", [] { return shown("LoadState=loaded\nUnitFileState=enabled\n"); }, false,
                 LoginItemState::executableMissing},
        ShowCase{"disabledWithTheExecutableMissing", [] { return shown("LoadState=loaded\nUnitFileState=disabled\n"); },
                 false, LoginItemState::notInstalled},
        ShowCase{"aStateAddedLater", [] { return shown("LoadState=loaded\nUnitFileState=static\n"); }, true,
                 LoginItemState::unknown},
        ShowCase{"aLoadErrorWithoutFileState", [] { return shown("LoadState=bad-setting\nUnitFileState=\n"); }, true,
                 LoginItemState::unknown},
        ShowCase{"garbage", [] { return shown("\x01\x02 not an answer"); }, true, LoginItemState::unknown},
        ShowCase{"oneKeyMissing", [] { return shown("LoadState=loaded\n"); }, true, LoginItemState::unknown},
        ShowCase{"aKeyTwice", [] { return shown("LoadState=loaded\nUnitFileState=enabled\nUnitFileState=masked\n"); },
                 true, LoginItemState::unknown},
        ShowCase{"aFailedCommand",
                 [] {
                     // The text alone would mean enabled, so this row shows that the exit code is
                     // looked at first. The time-out row below works the same way.
                     return CommandResult{1, "LoadState=loaded\nUnitFileState=enabled\n", false};
                 },
                 true, LoginItemState::unknown},
        ShowCase{"aTimeOut",
                 [] {
                     return CommandResult{137, "LoadState=loaded\nUnitFileState=enabled\n", true};
                 },
                 true, LoginItemState::unknown},
        ShowCase{"noManagerProgram",
                 []() -> CommandResult {
                     // status must turn the runner's exception into unknown and not let it
                     // through.
                     throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
                 },
                 true, LoginItemState::unknown}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SystemdLoginItemTest, RegisteringWritesTheUnitThenReloadsAndEnablesIt) {
    item().registerItem();
    // The reload has to come first, or the manager could enable the unit from an older text it
    // still holds.
    EXPECT_EQ(commands.calls(), (std::vector<std::vector<std::string>>{
                                    systemctl({"daemon-reload"}), systemctl({"enable", "--now", workerUnitFile})}));
    EXPECT_EQ(scratch.read("config/systemd/user/" + workerUnitFile), renderUnit(definition()));
    struct stat status {};
    ASSERT_EQ(::stat((unitFolder / workerUnitFile).c_str(), &status), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so none of them may be set
    // either.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(SystemdLoginItemTest, TheSameUnitIsNotWrittenAgain) {
    item().registerItem();
    struct stat before {};
    ASSERT_EQ(::stat((unitFolder / workerUnitFile).c_str(), &before), 0);
    item().registerItem();
    struct stat after {};
    ASSERT_EQ(::stat((unitFolder / workerUnitFile).c_str(), &after), 0);
    // A new file put in the old one's place would have another inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(SystemdLoginItemTest, ADifferentUnitIsReplaced) {
    std::filesystem::create_directories(unitFolder);
    scratch.write("config/systemd/user/" + workerUnitFile, "[Service]\nExecStart=/old/place\n");
    item().registerItem();
    EXPECT_EQ(scratch.read("config/systemd/user/" + workerUnitFile), renderUnit(definition()));
}

TEST_F(SystemdLoginItemTest, AFailedEnableFailsTheRegistration) {
    // systemctl puts "systemctl" and "--user" in front, so argv[2] is the verb.
    commands.answer = [](const auto& argv) { return exited(argv[2] == "enable" ? 1 : 0); };
    EXPECT_THROW(item().registerItem(), std::runtime_error);
}

TEST_F(SystemdLoginItemTest, ATimedOutReloadFailsTheRegistration) {
    commands.answer = [](const auto&) { return CommandResult{137, "", true}; };
    EXPECT_THROW(item().registerItem(), std::runtime_error);
    // Only the reload was tried: after its failure the unit is not enabled.
    EXPECT_EQ(commands.calls().size(), 1u);
}

TEST_F(SystemdLoginItemTest, UnregisteringDisablesRemovesReloadsAndFindsTheLockFree) {
    item().registerItem();
    unregister();
    auto calls = commands.calls();
    // Skips the reload and the enable that registerItem sent.
    EXPECT_EQ(std::vector(calls.begin() + 2, calls.end()),
              (std::vector<std::vector<std::string>>{systemctl({"disable", "--now", workerUnitFile}),
                                                     systemctl({"daemon-reload"})}));
    EXPECT_FALSE(std::filesystem::exists(unitFolder / workerUnitFile));
}

// With no unit file a failing disable means there was nothing to turn off. With one, the failure
// is reported and the file stays, so the removal can be tried again.
TEST_F(SystemdLoginItemTest, AFailedDisableCountsOnlyWhileOurUnitIsThere) {
    commands.answer = [](const auto& argv) { return exited(argv[2] == "disable" ? 5 : 0); };
    EXPECT_NO_THROW(unregister());
    item().registerItem();
    EXPECT_THROW(unregister(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::exists(unitFolder / workerUnitFile));
}

/// Holds the worker lock as a running worker does, until released.
class HeldLock {
public:
    // flock belongs to the open file description, so this lock also shuts out another open of the
    // same file within this process, and the test needs no second one.
    explicit HeldLock(const std::string& path) : lock_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        // LOCK_NB makes a lock that is already taken fail here at once and not hang the test.
        EXPECT_EQ(::flock(lock_.get(), LOCK_EX | LOCK_NB), 0);
    }
    // Closing the only descriptor gives up the lock.
    void release() { lock_ = files::OwnedDescriptor(); }

private:
    files::OwnedDescriptor lock_;
};

TEST_F(SystemdLoginItemTest, UnregisteringWaitsForTheWorkerToLetGoOfItsLock) {
    HeldLock lock(scratch.file("worker.lock"));
    auto removal = runtime::spawn(thread.executor(), item().unregisterItem());
    for (int poll = 0; poll < 3; ++poll) {
        // The clock may move only once the removal sleeps; an earlier step would pass before the
        // sleep began and wake nobody.
        ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
        clock.advance(workerLockPollInterval);
    }
    // Let go while the removal sleeps, so its next look finds the lock free.
    ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1; }));
    lock.release();
    clock.advance(workerLockPollInterval);
    EXPECT_NO_THROW(awaitOn(thread.executor(), removal.value()));
}

TEST_F(SystemdLoginItemTest, AWorkerThatKeepsItsLockFailsTheRemovalAfterFiveSeconds) {
    HeldLock lock(scratch.file("worker.lock"));
    auto removal = runtime::spawn(thread.executor(), item().unregisterItem());
    // With 50 ms steps up to 5 s this makes 100 rounds, the last starting at 4950 ms, and the
    // removal must still be running at the start of each.
    for (auto waited = runtime::Clock::duration::zero(); waited < workerLockReleaseLimit;
         waited += workerLockPollInterval) {
        // Also stops waiting when the removal has ended, so that an early end is reported with its
        // virtual time below.
        ASSERT_TRUE(eventually([&] { return clock.sleeperCount() == 1 || removal.isFinished(); }));
        ASSERT_FALSE(removal.isFinished()) << "ended after " << waited.count() << " ns";
        clock.advance(workerLockPollInterval);
    }
    try {
        awaitOn(thread.executor(), removal.value());
        FAIL() << "the removal succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::timed_out);
    }
    // The loop takes its length from these constants and would pass with other values, so they are
    // pinned here.
    EXPECT_EQ(workerLockReleaseLimit, std::chrono::seconds(5));
    EXPECT_EQ(workerLockPollInterval, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace vantely::login

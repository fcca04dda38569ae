/*
 * Checks how a login item finds its folder and which of two mechanisms carries it: a systemd user
 * unit when a user manager seems to run, an autostart entry otherwise. The fixture points the
 * environment at a scratch folder and hands LoginItem scripted commands and a virtual clock, so no
 * real service manager is asked. A test that wants systemd calls startManager before it builds an
 * item. The last tests run openLoginItems with a changed process environment, which ScopedVariable
 * puts back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Login/AutostartText.hpp"
#include "Platform/Login/LoginItem.hpp"
#include "Platform/Login/UnitText.hpp"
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

struct ConfigurationCase {
    const char* label;
    files::UserEnvironment environment;
    // Nothing here means that configurationHome must throw noHomeDirectory.
    std::optional<std::string> expected;
};

class ConfigurationHomeTest : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(ConfigurationHomeTest, FollowsTheBaseDirectoryRules) {
    if (GetParam().expected) {
        EXPECT_EQ(configurationHome(GetParam().environment), *GetParam().expected);
    } else {
        try {
            configurationHome(GetParam().environment);
            FAIL() << "found one";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), files::FilesError::noHomeDirectory);
        }
    }
}

// An absolute configHome wins, even without a home. A relative or empty one is passed over for
// `.config` below home, so "cfg" with "/home/u" gives "/home/u/.config". A relative home counts as
// none.
INSTANTIATE_TEST_SUITE_P(
    Environments, ConfigurationHomeTest,
    ::testing::Values(ConfigurationCase{"configured", {.home = "/home/u", .configHome = "/cfg"}, "/cfg"},
                      ConfigurationCase{"unset", {.home = "/home/u"}, "/home/u/.config"},
                      ConfigurationCase{"relative", {.home = "/home/u", .configHome = "cfg"}, "/home/u/.config"},
                      ConfigurationCase{"empty", {.home = "/home/u", .configHome = ""}, "/home/u/.config"},
                      ConfigurationCase{"configuredWithoutHome", {.configHome = "/cfg"}, "/cfg"},
                      ConfigurationCase{"neither", {}, std::nullopt},
                      ConfigurationCase{"relativeHome", {.home = "home/u"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The paths are initialised from `scratch`, so it must stay declared before them. Members are
// destroyed in reverse order, which ends `thread` before the clock and commands.
class LoginItemTest : public ::testing::Test {
public:
    TemporaryDirectory scratch;
    ScriptedCommands commands;
    runtime::VirtualClock clock;
    PeerThread thread;
    files::UserEnvironment environment{.home = scratch.path(),
                                       .runtimeDirectory = scratch.path() + "/runtime",
                                       .configHome = scratch.path() + "/config"};
    std::filesystem::path unitPath = scratch.path() + "/config/systemd/user/" + workerUnitFile;
    std::filesystem::path entryPath = scratch.path() + "/config/autostart/" + workerEntryFile;

    LoginItemDefinition definition() {
        LoginItemDefinition worker = workerDefinition("/bin/true");
        // workerDefinition names fixed paths below /run/user/1000; these two move into the scratch
        // folder so that a worker on the host cannot disturb a test.
        worker.socketPath = scratch.file("worker.sock");
        worker.lockPath = scratch.file("worker.lock");
        return worker;
    }
    // Each call builds a new item, so nothing carries over between calls but the files and
    // `commands`. The runner points at `commands`, which must outlive the item.
    LoginItem item() { return LoginItem(definition(), environment, commands.runner(), clock.clock()); }
    /// The user manager's socket, as a running manager leaves it.
    void startManager() {
        // An empty regular file is enough to turn usesSystemd true; nothing has to listen there.
        std::filesystem::create_directories(scratch.path() + "/runtime/systemd");
        scratch.write("runtime/systemd/private", "");
    }
    void place(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        // scratch.write is given a path relative to the scratch folder, so `path` must lie below
        // it.
        scratch.write(std::filesystem::relative(path, scratch.path()), text);
    }
};

TEST_F(LoginItemTest, WithoutAUserManagerTheAutostartEntryIsUsed) {
    EXPECT_FALSE(item().usesSystemd());
    EXPECT_EQ(item().registrationFolder(), scratch.path() + "/config/autostart");
    place(entryPath, renderAutostart(definition()));
    EXPECT_EQ(item().status(), LoginItemState::enabled);
    EXPECT_TRUE(commands.calls().empty());
}

TEST_F(LoginItemTest, WithAUserManagerTheUnitIsUsed) {
    startManager();
    EXPECT_TRUE(item().usesSystemd());
    EXPECT_EQ(item().registrationFolder(), scratch.path() + "/config/systemd/user");
    // Every later command gets this answer too. Its exit code of 0 is what lets the reload and
    // enable of registerItem succeed below.
    commands.answer = [](const auto&) { return CommandResult{0, "LoadState=loaded\nUnitFileState=masked\n", false}; };
    EXPECT_EQ(item().status(), LoginItemState::blocked);
    item().registerItem();
    EXPECT_EQ(scratch.read("config/systemd/user/" + workerUnitFile), renderUnit(definition()));
    EXPECT_FALSE(std::filesystem::exists(entryPath));
}

TEST_F(LoginItemTest, UnregisteringRemovesBothKindsWhereBothAre) {
    startManager();
    place(unitPath, renderUnit(definition()));
    place(entryPath, renderAutostart(definition()));
    awaitOn(thread.executor(), item().unregisterItem());
    EXPECT_FALSE(std::filesystem::exists(unitPath));
    EXPECT_FALSE(std::filesystem::exists(entryPath));
    // Exactly these two commands: taking away the autostart entry runs none.
    EXPECT_EQ(commands.calls(), (std::vector<std::vector<std::string>>{systemctl({"disable", "--now", workerUnitFile}),
                                                                       systemctl({"daemon-reload"})}));
}

// With no manager to ask, the unit file is simply deleted and systemctl is not run.
TEST_F(LoginItemTest, WithoutAUserManagerALeftoverUnitFileIsRemovedWithTheEntry) {
    place(unitPath, renderUnit(definition()));
    place(entryPath, renderAutostart(definition()));
    awaitOn(thread.executor(), item().unregisterItem());
    EXPECT_FALSE(std::filesystem::exists(unitPath));
    EXPECT_FALSE(std::filesystem::exists(entryPath));
    EXPECT_TRUE(commands.calls().empty());
}

/// Sets an environment variable (or unsets it, for nothing) for as long as the value lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied into a string before the change, since setenv may invalidate what getenv
        // returned.
        if (const char* previous = ::getenv(name)) previous_ = previous;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Two values for one name must end in reverse order, as nested locals do: the inner one
    // restores what the outer one had set.
    ~ScopedVariable() {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Kept as a pointer, so the name must outlive this object; the callers pass string literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// The script writes `opened.tmp` and then renames it, so once `opened` exists its text is
// complete.
TEST_F(LoginItemTest, TheFolderIsOpenedWithXdgOpenInADesktopSession) {
    // A stand-in xdg-open first on PATH notes what it was asked to open.
    place(scratch.path() + "/bin/xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > \"" + scratch.file("opened.tmp") +
                                                "\"\nmv \"" + scratch.file("opened.tmp") + "\" \"" +
                                                scratch.file("opened") + "\"\n");
    std::filesystem::permissions(scratch.path() + "/bin/xdg-open", std::filesystem::perms::owner_all);
    // The system folders stay on PATH because the script itself needs mv.
    ScopedVariable path("PATH", scratch.path() + "/bin:/usr/bin:/bin");
    // Cleared in case the host session sets it, so that DISPLAY alone makes this a desktop
    // session.
    ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedVariable display("DISPLAY", ":77");
    openLoginItems(scratch.path() + "/config/autostart");
    // Polled, because the script may still be running when openLoginItems returns.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(scratch.file("opened")); }));
    EXPECT_EQ(scratch.read("opened"), scratch.path() + "/config/autostart");
}

TEST_F(LoginItemTest, WithoutADesktopSessionNothingIsOpened) {
    ScopedVariable path("PATH", scratch.path() + "/no-such-folder");
    ScopedVariable wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedVariable display("DISPLAY", std::nullopt);
    EXPECT_NO_THROW(openLoginItems(scratch.path()));
    // No xdg-open anywhere: failing to find one is ignored as well.
    ScopedVariable session("DISPLAY", ":77");
    EXPECT_NO_THROW(openLoginItems(scratch.path()));
}

}  // namespace
}  // namespace vantely::login

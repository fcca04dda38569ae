/*
 * Tests where a service's socket and lock files are placed, and the conditions the runtime
 * directory must meet first. Every test works in a temporary folder and describes the user's
 * environment through a struct, so the real one is never touched. Refusals are compared by error
 * code, and the tests also look at the disk afterwards, since a refused call must leave no folder
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/ServiceLocation.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::ipc {
namespace {

namespace fs = std::filesystem;

/// A runtime directory to be, in a temporary folder of its own.
struct RuntimePlace {
    testing::TemporaryDirectory temporary;
    // Only a path so far: nothing exists here until a test calls placeFolder() or puts something
    // else in its place. `environment` is built from it, so it has to be declared first.
    fs::path base = temporary.file("run");
    files::UserEnvironment environment{.runtimeDirectory = base.string()};

    void placeFolder(const fs::path& path, mode_t mode = 0700) const {
        // The mode is set by a separate chmod because create_directory leaves it to the umask,
        // which could turn 0755 into something stricter.
        fs::create_directory(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    // An empty code means that a location was found. Only std::system_error is caught; the
    // std::invalid_argument for a bad name passes through.
    std::error_code errorLocating(const std::string& name) const {
        try {
            serviceLocation(name, environment);
        } catch (const std::system_error& error) {
            return error.code();
        }
        return {};
    }
};

TEST(ServiceLocationTest, AnUnusableRuntimeDirectoryIsRefusedAndNothingIsMade) {
    struct Case {
        // Not just for messages: the loop looks for "ours" in it to decide whether our folder may
        // exist afterwards, so a new label has to use that word only when its row places the
        // folder.
        const char* label;
        std::function<void(RuntimePlace&)> arrange;
        std::error_code error;
    };
    const Case cases[] = {
        {"unset", [](auto& p) { p.environment.runtimeDirectory = std::nullopt; }, IPCError::noRuntimeDirectory},
        {"relative", [](auto& p) { p.environment.runtimeDirectory = "run"; }, IPCError::noRuntimeDirectory},
        {"missing", [](auto&) {}, std::make_error_code(std::errc::no_such_file_or_directory)},
        {"a link to a private folder",
         [](auto& p) {
             // The target is a private folder that would pass by itself, so the link alone is the
             // cause of the refusal. The relative target resolves beside `base`.
             p.placeFolder(p.temporary.file("elsewhere"));
             fs::create_directory_symlink("elsewhere", p.base);
         },
         IPCError::runtimeDirectoryUnsafe},
        {"open to others", [](auto& p) { p.placeFolder(p.base, 0755); }, IPCError::runtimeDirectoryUnsafe},
        {"closed even to its user", [](auto& p) { p.placeFolder(p.base, 0500); }, IPCError::runtimeDirectoryUnsafe},
        {"a file in its place", [](auto& p) { std::ofstream(p.base) << "x"; }, IPCError::runtimeDirectoryUnsafe},
        {"ours inside open to others",
         [](auto& p) {
             // The outer folder is private and passes, which takes the check on to our own folder
             // inside it.
             p.placeFolder(p.base);
             p.placeFolder(p.base / "vantely-link", 0755);
         },
         IPCError::runtimeDirectoryUnsafe},
        {"ours inside a link",
         [](auto& p) {
             p.placeFolder(p.base);
             p.placeFolder(p.base / "elsewhere");
             fs::create_directory_symlink("elsewhere", p.base / "vantely-link");
         },
         IPCError::runtimeDirectoryUnsafe},
        {"ours inside a file",
         [](auto& p) {
             p.placeFolder(p.base);
             std::ofstream(p.base / "vantely-link") << "x";
         },
         IPCError::runtimeDirectoryUnsafe},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        RuntimePlace place;
        row.arrange(place);
        EXPECT_EQ(place.errorLocating("echo"), row.error);
        std::error_code ignored;
        // For the row with a linked runtime directory: nothing may have been made through the link
        // in its target either.
        EXPECT_FALSE(fs::exists(place.temporary.file("elsewhere/vantely-link"), ignored));
        // Refused before anything was made: our folder exists only where a row placed it.
        if (std::string(row.label).find("ours") == std::string::npos) {
            EXPECT_FALSE(fs::exists(place.base / "vantely-link", ignored));
        }
    }
}

TEST(ServiceLocationTest, ASocketPathMustFitAUnixSocketAddress) {
    RuntimePlace place;
    place.placeFolder(place.base);
    // "<base>/vantely-link/" + name + ".sock"
    const std::size_t around = place.base.native().size() + std::string("/vantely-link/.sock").size();
    // sun_path holds 108 bytes including the terminating zero. A name of 108 - `around` characters
    // makes a path of exactly 108, which leaves no room for the zero; one character fewer gives
    // 107, the longest that fits.
    EXPECT_EQ(place.errorLocating(std::string(108 - around, 'n')), IPCError::socketPathTooLong);
    // The length is checked before our folder is made, so this has to come before the accepted
    // name below, which makes it.
    EXPECT_FALSE(fs::exists(place.base / "vantely-link"));
    EXPECT_EQ(place.errorLocating(std::string(107 - around, 'n')), std::error_code());
}

TEST(ServiceLocationTest, OurFolderIsMadePrivateInsideTheRuntimeDirectory) {
    RuntimePlace place;
    place.placeFolder(place.base);
    ServiceLocation location = serviceLocation("mapping-app", place.environment);
    EXPECT_EQ(location.socketPath, place.base / "vantely-link/mapping-app.sock");
    EXPECT_EQ(location.lockPath, place.base / "vantely-link/mapping-app.lock");
    struct stat status {};
    // lstat rather than stat, so that a link to a folder would show as a link and fail the next
    // line.
    ASSERT_EQ(::lstat((place.base / "vantely-link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // The mask takes in the setuid, setgid and sticky bits as well, so the mode must be exactly
    // 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_THROW(serviceLocation("../escape", place.environment), std::invalid_argument);
}

}  // namespace
}  // namespace vantely::ipc

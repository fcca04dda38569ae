/*
 * Tests how the base folder for data, state, cache and runtime files is chosen from environment
 * variables, and how the program's own folder below it is made. Most tests build an environment
 * value by hand and pass it to the lookup, so they depend neither on the process environment nor
 * on the disk. One test opens the chosen folders in a temporary directory to check modes and what
 * may be created. The last one changes the real environment for a moment and puts it back before
 * checking what was read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

/// The environment with `value` as the variable of `kind`, and a home.
UserEnvironment withVariable(UserDirectory kind, std::optional<std::string> value) {
    // Only the variable of the asked kind is filled in below, so a lookup that read another kind's
    // variable would not find the expected value.
    UserEnvironment environment{.home = "/home/owner"};
    switch (kind) {
    case UserDirectory::data: environment.dataHome = value; break;
    case UserDirectory::state: environment.stateHome = value; break;
    case UserDirectory::cache: environment.cacheHome = value; break;
    case UserDirectory::runtime: environment.runtimeDirectory = value; break;
    }
    return environment;
}

// Returns the zero code when the lookup succeeds, so a comparison with an expected error fails
// then too.
std::error_code errorOf(UserDirectory kind, const UserEnvironment& environment) {
    try {
        userDirectory(kind, environment);
    } catch (const std::system_error& error) {
        return error.code();
    }
    return {};
}

TEST(UserDirectories, AVariableThatIsNotAnAbsolutePathGivesWayToTheDefaultUnderHome) {
    struct Case {
        UserDirectory kind;
        const char* fallback;
    };
    // The runtime kind is left out because it has no default under the home; it has a test of its
    // own below.
    const Case kinds[] = {
        {UserDirectory::data, "/home/owner/.local/share"},
        {UserDirectory::state, "/home/owner/.local/state"},
        {UserDirectory::cache, "/home/owner/.cache"},
    };
    struct Value {
        const char* label;
        std::optional<std::string> value;
        bool taken;
    };
    // Empty and relative values count as unset. For the cache kind, "./base" gives
    // /home/owner/.cache, while "/elsewhere/base" is taken as it stands.
    const Value values[] = {
        {"unset", std::nullopt, false},        {"empty", "", false},
        {"relative", "base", false},           {"relative with a dot", "./base", false},
        {"absolute", "/elsewhere/base", true},
    };
    for (const auto& kind : kinds) {
        for (const auto& value : values) {
            SCOPED_TRACE(::testing::Message() << caseName(kind.kind) << ", " << value.label);
            auto directory = userDirectory(kind.kind, withVariable(kind.kind, value.value));
            // The optional is dereferenced only for the row marked as taken, which has a value.
            EXPECT_EQ(directory.base, value.taken ? fs::path(*value.value) : fs::path(kind.fallback));
            EXPECT_EQ(directory.below, fs::path("vantely-link"));
            EXPECT_TRUE(directory.baseMayBeMade);
        }
    }
}

TEST(UserDirectories, TheDefaultsNeedAnAbsoluteHome) {
    for (auto kind : {UserDirectory::data, UserDirectory::state, UserDirectory::cache}) {
        // A home that is unset, empty or relative is refused in the same way, as no absolute
        // default can be built from it.
        for (std::optional<std::string> home :
             {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("home/owner")}) {
            SCOPED_TRACE(::testing::Message() << caseName(kind) << ", HOME " << home.value_or("unset"));
            UserEnvironment environment = withVariable(kind, std::nullopt);
            environment.home = home;
            EXPECT_EQ(errorOf(kind, environment), FilesError::noHomeDirectory);
            // A base of its own needs no home.
            environment = withVariable(kind, "/base");
            // withVariable fills in a usable home, so the bad one has to be put back for this half
            // to show that the home is not consulted.
            environment.home = home;
            EXPECT_EQ(userDirectory(kind, environment).path(), fs::path("/base/vantely-link"));
        }
    }
}

TEST(UserDirectories, TheRuntimeFolderHasNoFallback) {
    struct Case {
        const char* label;
        std::optional<std::string> value;
    };
    const Case refused[] = {{"unset", std::nullopt}, {"empty", ""}, {"relative", "run/user/1000"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(errorOf(UserDirectory::runtime, withVariable(UserDirectory::runtime, c.value)),
                  FilesError::noRuntimeDirectory);
    }
    auto directory = userDirectory(UserDirectory::runtime, withVariable(UserDirectory::runtime, "/run/user/1000"));
    EXPECT_EQ(directory.path(), fs::path("/run/user/1000/vantely-link"));
    // Unlike the other three kinds, the runtime base has to exist already; opening must not create
    // it.
    EXPECT_FALSE(directory.baseMayBeMade);
}

TEST(UserDirectories, OpeningMakesTheMissingFoldersPrivateButNeverTheRuntimeBase) {
    testing::TemporaryDirectory temporary;
    // These are only paths at this point: neither folder exists until it is made below.
    UserEnvironment environment{.home = temporary.file("home"), .runtimeDirectory = temporary.file("run")};
    // Under this umask a folder made with the usual 0777 would end up 0755, so the 0700 expected
    // below shows that the mode was asked for.
    testing::ScopedUmask mask(022);

    auto data = userDirectory(UserDirectory::data, environment);
    auto folder = openPrivateDirectory(data, DirectoryCreation::madeWhenMissing);
    struct stat opened {};
    struct stat named {};
    // Compares what the descriptor refers to with what the path names, since a descriptor for one
    // of the parents would also be open and valid.
    ASSERT_EQ(::fstat(folder.get(), &opened), 0);
    ASSERT_EQ(::stat(data.path().c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino) << "the descriptor is the folder's";
    // The whole missing chain is checked, from the home down to the program's folder, not only the
    // last step.
    for (const char* made : {"home", "home/.local", "home/.local/share", "home/.local/share/vantely-link"}) {
        EXPECT_EQ(testing::modeOf(temporary.file(made)), 0700u) << made;
    }

    try {
        openPrivateDirectory(userDirectory(UserDirectory::runtime, environment), DirectoryCreation::madeWhenMissing);
        // Recording a failure does not throw, so it is not swallowed by the handler below.
        ADD_FAILURE() << "a runtime folder was opened in a base the login never made";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    // The refusal must also leave nothing behind: the base may not be made and then reported as
    // missing.
    EXPECT_FALSE(fs::exists(temporary.file("run")));

    // Once the base is there, the same call succeeds and makes only the folder below it.
    testing::placeFolder(temporary.file("run"));
    openPrivateDirectory(userDirectory(UserDirectory::runtime, environment), DirectoryCreation::madeWhenMissing);
    EXPECT_EQ(testing::modeOf(temporary.file("run/vantely-link")), 0700u);
}

TEST(UserDirectories, TheProcessEnvironmentFillsEachVariable) {
    const char* names[] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
    // An optional keeps a variable that was unset apart from one that was set to an empty string,
    // so both can be restored exactly.
    std::optional<std::string> saved[std::size(names)];
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The value is copied into a string before setenv runs, which may invalidate the pointer
        // from getenv. Each variable is then set to its own name after a slash, so a mix-up of two
        // variables would show.
        if (const char* value = std::getenv(names[i])) saved[i] = value;
        ::setenv(names[i], ("/" + std::string(names[i])).c_str(), 1);
    }
    ::unsetenv("XDG_STATE_HOME");
    // Read while the changed values are in place; XDG_STATE_HOME has just been removed to cover an
    // unset variable.
    auto environment = UserEnvironment::ofProcess();
    // The environment is restored before the expectations, so later tests in the process find it
    // as it was.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
    EXPECT_EQ(environment.home, "/HOME");
    EXPECT_EQ(environment.dataHome, "/XDG_DATA_HOME");
    EXPECT_EQ(environment.stateHome, std::nullopt);
    EXPECT_EQ(environment.cacheHome, "/XDG_CACHE_HOME");
    EXPECT_EQ(environment.runtimeDirectory, "/XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace vantely::files

/*
 * Checks where each role's journal lies and what happens when its engine is opened there. The
 * first tests compute paths from given environments without touching the disk; the fixture's tests
 * open a worker engine in a temporary data folder and look at the folders, modes and errors that
 * result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "PortMappingEngine/JournalError.hpp"
#include "VantelyLinkMapping/CoordinatorEngine.hpp"
#include "VantelyLinkMapping/JournalLocation.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

TEST(JournalLocation, EachRoleHasItsOwnJournalInTheProgramsDataFolder) {
    struct Case {
        const char* label;
        MappingClientRole role;
        files::UserEnvironment environment;
        const char* journal;
    };
    // The last two cases share a rule: a data folder that is unset or relative is passed over and
    // the path is built from home. With "data" and "/home/owner" the journal lies under
    // /home/owner/.local/share, not under a folder relative to the working directory.
    const Case cases[] = {
        {"app",
         MappingClientRole::app,
         {.home = "/home/owner", .dataHome = "/data"},
         "/data/vantely-link/PortMapping/app/journal.json"},
        {"worker",
         MappingClientRole::worker,
         {.home = "/home/owner", .dataHome = "/data"},
         "/data/vantely-link/PortMapping/worker/journal.json"},
        {"no data folder set",
         MappingClientRole::app,
         {.home = "/home/owner"},
         "/home/owner/.local/share/vantely-link/PortMapping/app/journal.json"},
        {"a relative data folder",
         MappingClientRole::worker,
         {.home = "/home/owner", .dataHome = "data"},
         "/home/owner/.local/share/vantely-link/PortMapping/worker/journal.json"},
    };
    for (const auto& row : cases) EXPECT_EQ(journalURL(row.role, row.environment), fs::path(row.journal)) << row.label;
}

TEST(JournalLocation, WithoutAnAbsoluteDataFolderOrHomeThereIsNone) {
    // Both ways of having no usable folder: nothing set at all, and both set but relative.
    const files::UserEnvironment environments[] = {{}, {.home = "home", .dataHome = "data"}};
    for (const auto& environment : environments) {
        try {
            journalURL(MappingClientRole::app, environment);
            ADD_FAILURE() << "a journal without a folder";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), files::FilesError::noHomeDirectory);
        }
    }
}

/// The opening of a role's engine over the process's own folders, with the
/// data folder in a temporary one.
class RoleEngineOpeningTest : public ::testing::Test {
protected:
    // Gives no error when the engine opened and stopped again. Stopping it here ends its use of
    // the journal before the test looks at the folders. Only a JournalFailure is turned into a
    // result; any other exception fails the test.
    std::optional<JournalError> openingError(const files::UserEnvironment& environment) {
        try {
            auto engine = testing::runToEnd(CoordinatorEngine::openForRole(MappingClientRole::worker, environment));
            testing::runToEnd(engine->stop());
        } catch (const JournalFailure& failure) {
            return failure.error();
        }
        return std::nullopt;
    }

    testing::TemporaryDirectory folder_;
};

TEST_F(RoleEngineOpeningTest, MakesThePrivateFoldersOfTheJournalAndHoldsIt) {
    // Home stays unset: an absolute data folder is enough by itself.
    EXPECT_EQ(openingError({.dataHome = folder_.path()}), std::nullopt);
    const auto journalFolder = fs::path(folder_.path()) / "vantely-link/PortMapping/worker";
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly 0700: full access for the owner, none for others.
    EXPECT_EQ(testing::modeOf(journalFolder) & 07777, 0700u);
    // The engine has already stopped, so the lock file itself stays behind.
    EXPECT_TRUE(fs::exists(journalFolder / ".journal.json.lock"));
}

TEST_F(RoleEngineOpeningTest, AnUnusableDataFolderFailsAsAJournalThatCannotBeWritten) {
    struct Case {
        const char* label;
        /// The program's folder in the data folder, when one is there.
        std::optional<mode_t> programFolderMode;
        files::UserEnvironment environment;
    };
    // The first case is the one journalURL reports as noHomeDirectory; opening an engine turns it
    // into a journal error. In the second the path is fine, but mode 0755 lets others read the
    // program's folder, and the opening must refuse it instead of using it.
    const Case cases[] = {
        {"neither the data folder nor home absolute", std::nullopt, {.home = "home", .dataHome = "data"}},
        {"the program's folder open to others", 0755, {.dataHome = folder_.path()}},
    };
    for (const auto& row : cases) {
        if (row.programFolderMode)
            testing::placeFolder(fs::path(folder_.path()) / "vantely-link", *row.programFolderMode);
        const auto error = openingError(row.environment);
        // Stops before the error is read through an empty optional.
        ASSERT_TRUE(error.has_value()) << row.label;
        EXPECT_EQ(error->kind, JournalError::Kind::writeFailed) << row.label;
        // The refusal comes before anything is created below the program's folder.
        EXPECT_FALSE(fs::exists(fs::path(folder_.path()) / "vantely-link/PortMapping")) << row.label;
    }
}

}  // namespace
}  // namespace vantely

/*
 * Tests openPrivateDirectory, which walks from a base folder down a relative path and either opens
 * what exists or makes what is missing. The fixture names a base it does not create, so each test
 * arranges the tree it needs and then opens it. Refusals are checked twice over: by the error, and
 * by the tree staying as it was. The base is judged more loosely than the folders below it, which
 * must be private and must not be links.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/PrivateDirectory.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;
using testing::placeFile;
using testing::placeFolder;

// The path below the base has two parts, so a fault can be placed in the first folder or in the
// last.
class PrivateDirectoryTest : public ::testing::Test {
public:
    testing::TemporaryDirectory temporary;
    fs::path base = temporary.file("base");
    PrivateDirectory directory{base, "program/items"};

    // An empty code means the folder was opened. std::invalid_argument is not a std::system_error
    // and passes through, so the test of climbing paths calls the function directly.
    std::error_code errorOpening(DirectoryCreation creation) {
        try {
            openPrivateDirectory(directory, creation);
        } catch (const std::system_error& error) {
            return error.code();
        }
        return {};
    }
};

TEST_F(PrivateDirectoryTest, AFolderThatIsNotPrivateOrIsALinkIsRefusedAndLeftAsItIs) {
    struct Case {
        const char* label;
        std::function<void(PrivateDirectoryTest&)> arrange;
        std::error_code error;
        /// The path whose mode the refusal must not change.
        const char* untouched;
        /// Only the superuser can give a folder away.
        bool needsSuperuser = false;
    };
    const Case cases[] = {
        {"a folder others may list", [](auto& t) { placeFolder(t.base / "program", 0755); }, FilesError::notPrivate,
         "program"},
        {"a folder the group may enter", [](auto& t) { placeFolder(t.base / "program", 0710); }, FilesError::notPrivate,
         "program"},
        {"a folder below open to others",
         [](auto& t) {
             // The first folder is private here and only the second is at fault, so a check that
             // stopped at the first would miss it.
             placeFolder(t.base / "program");
             placeFolder(t.base / "program/items", 0701);
         },
         FilesError::notPrivate, "program/items"},
        {"another user's folder",
         [](auto& t) {
             placeFolder(t.base / "program");
             // 65534 stands for a user and group other than the superuser running this case. The
             // mode remains 0700, so ownership alone must cause the refusal.
             ASSERT_EQ(::chown((t.base / "program").c_str(), 65534, 65534), 0);
         },
         FilesError::notPrivate, "program", true},
        {"a link to a private folder",
         [](auto& t) {
             // The link's target is itself private, so the refusal must come from the link and not
             // from the mode.
             placeFolder(t.base / "elsewhere");
             fs::create_directory_symlink("elsewhere", t.base / "program");
         },
         FilesError::symbolicLink, "elsewhere"},
        {"a link below",
         [](auto& t) {
             placeFolder(t.base / "program");
             placeFolder(t.base / "elsewhere");
             fs::create_directory_symlink("../elsewhere", t.base / "program/items");
         },
         FilesError::symbolicLink, "elsewhere"},
        {"a dangling link, which is not followed to be made",
         [](auto& t) { fs::create_directory_symlink("elsewhere", t.base / "program"); }, FilesError::symbolicLink, "."},
        {"a file", [](auto& t) { placeFile(t.base / "program", "x"); },
         std::error_code(ENOTDIR, std::generic_category()), "program"},
    };
    for (const auto& c : cases) {
        // Only the superuser can change a folder's owner, so for other users the case is passed
        // over.
        if (c.needsSuperuser && ::geteuid() != 0) continue;
        // Permission to make missing folders must not become permission to repair or replace an
        // existing one, so both modes expect the same error.
        for (auto creation : {DirectoryCreation::existingOnly, DirectoryCreation::madeWhenMissing}) {
            SCOPED_TRACE(::testing::Message()
                         << c.label << (creation == DirectoryCreation::existingOnly ? "" : ", made"));
            // The tree is rebuilt for each mode, so nothing one attempt did can affect the next.
            fs::remove_all(base);
            placeFolder(base);
            c.arrange(*this);
            // For the dangling link the path is ".", the base itself, since the link's target does
            // not exist and has no mode to compare.
            mode_t before = modeOf(base / c.untouched);
            EXPECT_EQ(errorOpening(creation), c.error);
            EXPECT_EQ(modeOf(base / c.untouched), before);
            // If the link "program" were followed, making "program/items" would create this
            // folder.
            EXPECT_FALSE(fs::exists(base / "elsewhere/items")) << "nothing is made through a link";
        }
    }
}

TEST_F(PrivateDirectoryTest, MissingFoldersAreMadeExactly0700WhateverTheUmask) {
    // 0277 would leave a folder asked for with 0700 at 0500, and 0777 would leave it at 0, so the
    // mode must be set apart from mkdir. A mask of 0 takes nothing away.
    for (mode_t mask : {0277, 0777, 0}) {
        SCOPED_TRACE(mask);
        fs::remove_all(base);
        // Set after the old tree is removed, and restored at the end of each round before the next
        // mask applies.
        testing::ScopedUmask scoped(mask);
        auto folder = openPrivateDirectory(directory / "more", DirectoryCreation::madeWhenMissing);
        EXPECT_TRUE(folder.isOpen());
        // The empty string names the base, which is made here too and must be as private as the
        // rest.
        for (const char* made : {"", "program", "program/items", "program/items/more"}) {
            EXPECT_EQ(modeOf(base / made), 0700u) << made;
        }
    }
}

TEST_F(PrivateDirectoryTest, AnExistingPrivateFolderKeepsItsModeAndTheBaseIsTakenAsItIs) {
    // The base may be open to others and reached through a link, as a home is.
    placeFolder(temporary.file("shared"), 0755);
    // A link is accepted as the base, although a link below it is refused.
    fs::create_directory_symlink("shared", base);
    placeFolder(base / "program", 0500);
    placeFolder(base / "program/items", 0700);
    EXPECT_NO_THROW(openPrivateDirectory(directory, DirectoryCreation::existingOnly));
    EXPECT_EQ(modeOf(base / "program"), 0500u);
}

TEST_F(PrivateDirectoryTest, WhatIsMissingIsMadeOnlyWhenAsked) {
    EXPECT_EQ(errorOpening(DirectoryCreation::existingOnly), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(base));
    // The flag governs the base alone. With the base missing the call fails even when asked to
    // make folders, but once the base is placed the same flag still lets the folders below be
    // made.
    directory.baseMayBeMade = false;
    EXPECT_EQ(errorOpening(DirectoryCreation::madeWhenMissing), std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(base)) << "a base that may not be made is not";
    placeFolder(base);
    EXPECT_EQ(errorOpening(DirectoryCreation::existingOnly), std::errc::no_such_file_or_directory);
    EXPECT_EQ(errorOpening(DirectoryCreation::madeWhenMissing), std::error_code());
    EXPECT_EQ(modeOf(base / "program/items"), 0700u);
}

TEST_F(PrivateDirectoryTest, APathBelowNeverClimbsOutOfItsBase) {
    placeFolder(base);
    // One path climbs at once, one goes down a step and then up two, and one is absolute; joining
    // an absolute path to the base with the filesystem library would discard the base.
    for (const char* below : {"..", "program/../..", "/program"}) {
        SCOPED_TRACE(below);
        EXPECT_THROW(openPrivateDirectory({base, below}, DirectoryCreation::madeWhenMissing), std::invalid_argument);
    }
    // The parent of the base still holds nothing but the base, so no refused path made a folder
    // beside it.
    EXPECT_EQ(testing::namesIn(temporary.path()), (std::set<std::string>{"base"}));
}

}  // namespace
}  // namespace vantely::files

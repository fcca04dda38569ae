/*
 * Tests the making and opening of folders that must have mode 0700 and files that must have mode
 * 0600. The tests arrange something on disk in a temporary directory, call the functions on it,
 * and compare the thrown error code, the resulting mode or the written bytes. Folders are made and
 * opened both by path and relative to an open folder descriptor, while files are opened by name
 * inside a folder opened first. The umask is changed for a scope in several tests, so that a mode
 * left to the creating call alone would come out wrong.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <system_error>
#include <thread>

#include "Platform/Files/FilesError.hpp"
#include "Platform/Files/PrivateFile.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;
using testing::placeFile;
using testing::placeFolder;

// Two error codes are equal only when their categories match as well as their numbers, so the
// tables expect errno values in the generic category.
std::error_code errnoCode(int error) { return {error, std::generic_category()}; }

/// The error `action` throws, or none.
std::error_code privateErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::system_error& error) {
        return error.code();
    }
    // The zero code, equal to the `{}` entries of the tables. An exception of another type is not
    // caught here and fails the test by itself.
    return {};
}

// Gives each test its own directory. `root` is initialized from `temporary`, so `temporary` has to
// stay declared before it.
class PrivateFileTest : public ::testing::Test {
public:
    testing::TemporaryDirectory temporary;
    fs::path root = temporary.path();

    OwnedDescriptor openRoot() const { return OwnedDescriptor(::open(root.c_str(), O_RDONLY | O_DIRECTORY)); }
};

TEST_F(PrivateFileTest, MadeFoldersAre0700WhateverTheUmask) {
    // Of the 0700 asked for, a umask of 0777 leaves nothing, 0000 leaves it whole and 0277 leaves
    // 0500. Folders named after the mask in decimal, such as made-191 for 0277, keep the rounds
    // apart.
    for (mode_t mask : {0777, 0000, 0277}) {
        SCOPED_TRACE(mask);
        testing::ScopedUmask scoped(mask);
        const auto base = root / ("made-" + std::to_string(mask));
        makeMissingFolders(base / "a/b");
        // The parents are checked too: a folder left at 0500 or 0000 on the way would keep an
        // ordinary user from making the next one in it.
        for (const auto& made : {base, base / "a", base / "a/b"}) EXPECT_EQ(modeOf(made), 0700u) << made;
        makePrivateFolder(AT_FDCWD, base / "c");
        EXPECT_EQ(modeOf(base / "c"), 0700u);
        const auto rootFolder = openRoot();
        // The path is relative to the descriptor here, for example made-191/d under `root`, and
        // must end at the same folder as `base / "d"`.
        makePrivateFolder(rootFolder.get(), base.filename() / "d");
        EXPECT_EQ(modeOf(base / "d"), 0700u);
        EXPECT_TRUE(openPrivateFolder(AT_FDCWD, base / "d").isOpen());
    }
}

TEST_F(PrivateFileTest, AFolderInTheWayIsTakenAsItIsAndRefusedWhenOpened) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> arrange;
        std::error_code error;
    };
    // The expected error is that of opening. Making is expected to succeed on whatever is already
    // there, even a file or a link.
    const Case cases[] = {
        {"a private folder", [](const fs::path& at) { placeFolder(at, 0700); }, {}},
        {"a folder others may list", [](const fs::path& at) { placeFolder(at, 0755); }, FilesError::notPrivate},
        {"a folder of mode 0500", [](const fs::path& at) { placeFolder(at, 0500); }, FilesError::notPrivate},
        {"a link to a private folder",
         [](const fs::path& at) {
             placeFolder(at.parent_path() / "target", 0700);
             fs::create_directory_symlink("target", at);
         },
         FilesError::symbolicLink},
        {"a file", [](const fs::path& at) { placeFile(at, "x"); }, errnoCode(ENOTDIR)},
        {"nothing", [](const fs::path&) {}, errnoCode(ENOENT)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Arrangements leave extra entries such as "target" behind, so the case folder is rebuilt
        // before the next one.
        fs::remove_all(root / "case");
        placeFolder(root / "case");
        const auto folder = root / "case/folder";
        c.arrange(folder);
        // symlink_status looks at the link itself, so a link counts as present. Only the "nothing"
        // case skips this block; making the folder there would spoil the ENOENT expected below.
        if (fs::exists(fs::symlink_status(folder))) {
            const mode_t before = modeOf(folder);
            EXPECT_EQ(privateErrorOf([&] { makePrivateFolder(AT_FDCWD, folder); }), std::error_code());
            EXPECT_EQ(modeOf(folder), before) << "an existing folder is never tightened";
        }
        const auto caseFolder = OwnedDescriptor(::open((root / "case").c_str(), O_RDONLY | O_DIRECTORY));
        // The same folder is opened relative to a descriptor and then by its path, and both ways
        // must refuse it with the same error.
        EXPECT_EQ(privateErrorOf([&] { openPrivateFolder(caseFolder.get(), "folder"); }), c.error);
        EXPECT_EQ(privateErrorOf([&] { openPrivateFolder(AT_FDCWD, folder); }), c.error);
    }
}

TEST_F(PrivateFileTest, OnlyARegularPrivateFileWithOneLinkIsOpened) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> arrange;
        std::error_code whenRead;
        std::error_code whenAppended;
    };
    // Reading and appending differ in two rows. A folder can be opened for reading and is then
    // refused as not private, but opening it for writing already fails with EISDIR; a missing file
    // is an error to a reader and is made for an appender.
    const Case cases[] = {
        {"a private file", [](const fs::path& at) { placeFile(at, "x"); }, {}, {}},
        {"a file of mode 0644", [](const fs::path& at) { placeFile(at, "x", 0644); }, FilesError::notPrivate,
         FilesError::notPrivate},
        {"a private file with two links",
         [](const fs::path& at) {
             placeFile(at, "x");
             ASSERT_EQ(::link(at.c_str(), (at.string() + ".second").c_str()), 0);
         },
         FilesError::notPrivate, FilesError::notPrivate},
        {"a FIFO, which must not hold the opener",
         [](const fs::path& at) {
             ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
             // mkfifo's mode is reduced by the umask. Setting it exactly to 0600 makes sure that
             // the refusal comes from the file's type and not from its mode.
             ASSERT_EQ(::chmod(at.c_str(), 0600), 0);
         },
         FilesError::notPrivate, FilesError::notPrivate},
        {"a link to a private file",
         [](const fs::path& at) {
             placeFile(at.parent_path() / "target", "x");
             fs::create_symlink("target", at);
         },
         errnoCode(ELOOP), errnoCode(ELOOP)},
        {"a private folder", [](const fs::path& at) { placeFolder(at); }, FilesError::notPrivate, errnoCode(EISDIR)},
        {"nothing", [](const fs::path&) {}, errnoCode(ENOENT), {}},
    };
    for (const auto& c : cases) {
        for (auto access : {PrivateFileAccess::read, PrivateFileAccess::append}) {
            const bool reading = access == PrivateFileAccess::read;
            SCOPED_TRACE(::testing::Message() << c.label << (reading ? ", read" : ", appended"));
            // Rebuilt for both kinds of access, since appending may have made the file.
            fs::remove_all(root / "case");
            placeFolder(root / "case");
            c.arrange(root / "case/file");
            const auto folder = openPrivateFolder(AT_FDCWD, root / "case");
            EXPECT_EQ(privateErrorOf([&] { openPrivateFile(folder.get(), "file", access); }),
                      reading ? c.whenRead : c.whenAppended);
        }
    }
}

TEST_F(PrivateFileTest, AppendingMakesAMissingFile0600AndWritesAtTheEnd) {
    // This umask would cut a new file's 0600 down to 0400, so the mode checked below has to be set
    // apart from the creation.
    testing::ScopedUmask scoped(0277);
    const auto folder = openPrivateFolder(AT_FDCWD, root);
    {
        auto file = openPrivateFile(folder.get(), "log", PrivateFileAccess::append);
        ASSERT_EQ(::write(file.get(), "one\n", 4), 4);
    }
    EXPECT_EQ(modeOf(root / "log"), 0600u);
    auto file = openPrivateFile(folder.get(), "log", PrivateFileAccess::append);
    // Moving the offset to the start must not matter, because an appending descriptor writes at
    // the end. Otherwise "two" would overwrite "one", which has the same length.
    ASSERT_EQ(::lseek(file.get(), 0, SEEK_SET), 0);
    ASSERT_EQ(::write(file.get(), "two\n", 4), 4);
    EXPECT_EQ(temporary.read("log"), "one\ntwo\n");
}

TEST_F(PrivateFileTest, TwoAppendersRacingOnAMissingFileBothOpenIt) {
    const auto folder = openPrivateFolder(AT_FDCWD, root);
    // Under a umask that takes from 0600, the file is briefly made narrower
    // before its mode is set: the second opener must not see it so.
    for (int round = 0; round < 200; ++round) {
        // 0022 takes nothing from 0600, while 0277 leaves 0400. The umask belongs to the whole
        // process, so it is set before the threads start and restored after they are joined.
        testing::ScopedUmask scoped(round % 2 == 0 ? 0022 : 0277);
        const auto name = "race-" + std::to_string(round);
        // Holds both threads until the two have arrived, so that their openings overlap as closely
        // as possible.
        std::latch start(2);
        std::error_code errors[2];
        auto appender = [&](int index) {
            start.arrive_and_wait();
            // Each thread writes only its own slot, read after the joins. Catching the error here
            // also matters because an exception leaving a thread's function would terminate the
            // process.
            errors[index] = privateErrorOf([&] {
                auto file = openPrivateFile(folder.get(), name, PrivateFileAccess::append);
                if (::write(file.get(), "x", 1) != 1) throw std::system_error(errno, std::generic_category());
            });
        };
        std::thread first(appender, 0), second(appender, 1);
        // Both joins come before the assertions, which return from the test on failure; destroying
        // a thread that is still joinable terminates the process.
        first.join();
        second.join();
        ASSERT_EQ(errors[0], std::error_code()) << name;
        ASSERT_EQ(errors[1], std::error_code()) << name;
        // Two bytes show that both threads wrote to the same file and that neither replaced,
        // emptied or overwrote what the other had written.
        ASSERT_EQ(temporary.read(name), "xx");
        ASSERT_EQ(modeOf(root / name), 0600u);
    }
}

}  // namespace
}  // namespace vantely::files

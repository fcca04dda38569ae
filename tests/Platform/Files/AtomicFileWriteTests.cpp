/*
 * Tests replaceFile, createFile and removeLeftoverTemporaryFiles on a real temporary folder, which
 * the functions reach through an open folder descriptor and a bare name. After a write the tests
 * look at the contents, the mode and the full list of names in the folder, so a temporary file
 * left behind shows up as an extra name. Failure is provoked by names already taken and by a file
 * size limit set in a forked child, and atomicity is checked by reading while a second thread
 * replaces the file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::files {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;
using testing::namesIn;
using testing::placeFile;
using testing::placeFolder;

// The members initialise in the order they are declared, and each builds on the ones before it:
// the path needs the temporary folder and the descriptor needs the path. Destruction runs the
// other way, so the descriptor is closed before the temporary folder goes. They are public because
// the case tables reach them through a fixture reference.
class AtomicFileWriteTest : public ::testing::Test {
public:
    testing::TemporaryDirectory temporary;
    fs::path folderPath = temporary.path();
    fs::path target = folderPath / "target";
    OwnedDescriptor folder{::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

    // Gives an empty code when nothing is thrown, so a write that wrongly succeeds fails the
    // comparison with the expected error. Exceptions other than std::system_error pass through to
    // the test framework.
    std::error_code errorOf(const std::function<void()>& write) {
        try {
            write();
        } catch (const std::system_error& error) {
            return error.code();
        }
        return {};
    }

    // Uses lstat, so for a link it gives the link's own inode and not its target's.
    ino_t inodeOf(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
        return status.st_ino;
    }
};

TEST_F(AtomicFileWriteTest, AReplacedFileIsANewFileWithExactlyTheNewDataAndMode) {
    // This umask would cut 0644 down to 0600 if the mode were only passed to open, so the 0644
    // round shows that the mode is set in spite of it.
    testing::ScopedUmask mask(077);
    for (mode_t mode : {0600, 0644, 0400}) {
        SCOPED_TRACE(mode);
        placeFile(target, "old data, longer than the new");
        ino_t old = inodeOf(target);
        replaceFile(folder.get(), "target", bytesOf("new"), mode);
        EXPECT_EQ(temporary.read("target"), "new");
        EXPECT_EQ(modeOf(target), mode);
        EXPECT_NE(inodeOf(target), old) << "renamed into place, not rewritten in place";
        EXPECT_EQ(namesIn(folderPath), (std::set<std::string>{"target"}));
        fs::remove(target);
    }
}

TEST_F(AtomicFileWriteTest, AReplaceTakesALinksNameWithoutFollowingIt) {
    placeFile(folderPath / "elsewhere", "theirs");
    fs::create_symlink("elsewhere", target);
    replaceFile(folder.get(), "target", bytesOf("ours"), 0600);
    // symlink_status looks at the name itself. A plain is_regular_file(target) would follow a link
    // that was still there and pass wrongly.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(temporary.read("target"), "ours");
    EXPECT_EQ(temporary.read("elsewhere"), "theirs");
}

TEST_F(AtomicFileWriteTest, ACreateNeverTakesANameThatIsTaken) {
    struct Case {
        const char* label;
        std::function<void(AtomicFileWriteTest&)> arrange;
    };
    const Case cases[] = {
        {"a file", [](auto& t) { placeFile(t.target, "old"); }},
        {"a dangling link, which it does not follow", [](auto& t) { fs::create_symlink("elsewhere", t.target); }},
        {"a folder", [](auto& t) { placeFolder(t.target); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the previous round's file, link or folder. In the first round there is nothing to
        // remove, which remove_all does not treat as an error.
        fs::remove_all(target);
        c.arrange(*this);
        auto before = fs::symlink_status(target).type();
        EXPECT_EQ(errorOf([&] { createFile(folder.get(), "target", bytesOf("new"), 0600); }), std::errc::file_exists);
        // The type is read without following links, so the dangling link is seen as a link and not
        // as a missing file.
        EXPECT_EQ(fs::symlink_status(target).type(), before);
        if (before == fs::file_type::regular) {
            EXPECT_EQ(temporary.read("target"), "old");
        }
        // In the link's round this also shows that "elsewhere" was not created through it.
        EXPECT_EQ(namesIn(folderPath), (std::set<std::string>{"target"})) << "no temporary file is left";
    }
    fs::remove_all(target);
    // The mask takes the owner's write bit too: 0600 under 0277 would become 0400. The name is
    // free now, so this create must succeed with the full 0600.
    testing::ScopedUmask mask(0277);
    createFile(folder.get(), "target", bytesOf("new"), 0600);
    EXPECT_EQ(temporary.read("target"), "new");
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(AtomicFileWriteTest, AReplaceOverAFolderFailsAndLeavesNothingBehind) {
    placeFolder(target);
    EXPECT_EQ(errorOf([&] { replaceFile(folder.get(), "target", bytesOf("new"), 0600); }), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(namesIn(folderPath), (std::set<std::string>{"target"}));
}

TEST_F(AtomicFileWriteTest, AWriteThatFailsPartWayChangesNothing) {
    struct Case {
        const char* label;
        // Both functions share this signature, so one loop can run either of them.
        void (*write)(int, const std::string&, ByteView, mode_t);
        /// What the folder holds before and after.
        std::set<std::string> names;
    };
    const Case cases[] = {{"a replace", replaceFile, {"target"}}, {"a create", createFile, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(target);
        if (!c.names.empty()) placeFile(target, "old");
        // The size limit must not touch the test process, so the write runs in a child that
        // inherits the folder descriptor and the arranged files.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Files may grow to 4 KiB in this process: the write stops part-way.
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write at the limit fails with EFBIG instead of killing the
            // child. Of the 100,000 bytes at most 4096 fit in the file.
            rlimit limit{4096, 4096};
            // The exit status carries the result to the parent: 0 for the expected error, 1 for no
            // error, 2 for another error and 3 when the limit could not be set. _exit skips
            // destructors, so the child does not run the one of the temporary folder the parent
            // still uses.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
            try {
                c.write(folder.get(), "target", Bytes(100'000, 'n'), 0600);
            } catch (const std::system_error& error) {
                ::_exit(error.code() == std::errc::file_too_large ? 0 : 2);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failed with EFBIG: " << status;
        EXPECT_EQ(namesIn(folderPath), c.names);
        if (!c.names.empty()) {
            EXPECT_EQ(temporary.read("target"), "old");
        }
    }
}

TEST_F(AtomicFileWriteTest, AReaderSeesTheOldFileOrTheNewOneNeverAPart) {
    // The two versions differ in letter and in length, so a mixture or a cut-off file equals
    // neither.
    const std::string first(300'000, 'a');
    const std::string second(200'000, 'b');
    // The target must exist before the reader starts, or the first read could find no file.
    replaceFile(folder.get(), "target", bytesOf(first), 0600);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        // Even rounds write the second version and odd rounds the first, so the file keeps
        // changing between the two.
        for (int i = 0; i < 50; ++i) replaceFile(folder.get(), "target", bytesOf(i % 2 == 0 ? second : first), 0600);
        done = true;
    });
    int reads = 0;
    do {
        std::string found = temporary.read("target");
        ++reads;
        if (found != first && found != second) {
            ADD_FAILURE() << "a torn file of " << found.size() << " bytes";
            // Leaves the loop but not the test: the writer must still be joined, because
            // destroying a joinable thread ends the process.
            break;
        }
    } while (!done);
    writer.join();
    EXPECT_GT(reads, 1);
    EXPECT_EQ(namesIn(folderPath), (std::set<std::string>{"target"}));
}

TEST_F(AtomicFileWriteTest, AKilledWritesLeftoversGoButALiveWritesFileAndOthersStay) {
    const std::string stale = ".target.00112233445566aa.tmp";
    const std::string live = ".target.ffeeddccbbaa9988.tmp";
    // Each of these names fails one condition for removal, and all of them must survive. The stale
    // file, a regular file with a matching name and no lock, is the one that must go.
    const std::set<std::string> kept = {
        live,
        ".other.00112233445566aa.tmp",  // another file's
        ".target.0011.tmp",             // not a name a write makes
        ".target.00112233445566aa.tmp.x",
        ".target.0123456789abcdef.tmp",  // a folder
        ".target.fedcba9876543210.tmp",  // a link, not followed
        "target",
    };
    placeFile(folderPath / stale, std::string(64, 's'));
    for (const auto& name : kept) {
        if (name == ".target.0123456789abcdef.tmp")
            placeFolder(folderPath / name);
        else if (name == ".target.fedcba9876543210.tmp")
            fs::create_symlink(stale, folderPath / name);
        else
            placeFile(folderPath / name, "x");
    }
    // An flock lock belongs to the open file, not to the process, so it also stands against
    // another open of the same file in this process. It lasts until held is destroyed, after the
    // cleanup call.
    OwnedDescriptor held(::open((folderPath / live).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0) << "a write still running holds its file locked";

    removeLeftoverTemporaryFiles(folder.get(), "target");
    EXPECT_EQ(namesIn(folderPath), kept);
}

}  // namespace
}  // namespace vantely::files

/*
 * Takes files through the transfer store: bytes come in by import from a path or an open handle,
 * or through a sink, become an owned file, and leave again as a copy or an export. Table suites
 * pair inputs with the failure case expected. Letting go of an owned file only queues its removal,
 * so tests that require an empty store first drop what they hold and then settle the store. Those
 * checks read the whole store, so a file still held elsewhere in the process would fail them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/OwnedFileSink.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "tests/VantelyFiles/TransferStorageTests.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/PrivateCacheHome.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using namespace transfer_storage_tests;

// Gives the case the operation failed with, or nothing if it succeeded. Comparing with an empty
// optional therefore asserts success.
std::optional<FileStorageError> storeFailureOf(const std::function<void()>& operation) {
    return testing::failureCaseOf<FileStorageError>(operation);
}

struct ImportBySizeRow {
    // Also becomes part of the test's name, for which GoogleTest takes only letters, digits and
    // underscores. It must be unique within its suite. The same holds for the labels in the other
    // row types.
    const char* label;
    std::int64_t fileSize;
    std::int64_t limit;
    /// Nothing: imported whole.
    std::optional<FileStorageError> failure;
};

class TransferStorageImportBySize : public ::testing::TestWithParam<ImportBySizeRow> {};

TEST_P(TransferStorageImportBySize, TakesWholeFilesWithinTheLimit) {
    const auto& row = GetParam();
    testing::TemporaryDirectory folder;
    const fs::path source = folder.file("source");
    writePatternFile(source, row.fileSize);
    // Lives outside the lambda so that the file outlasts the import. If the import throws, the
    // assignment never happens and this stays null.
    std::shared_ptr<OwnedFile> owned;
    EXPECT_EQ(storeFailureOf([&] { owned = OwnedFile::importing(source, row.limit); }), row.failure);
    if (!row.failure) {
        ASSERT_NE(owned, nullptr);
        EXPECT_EQ(owned->byteCount(), row.fileSize);
        EXPECT_EQ(fileContents(owned->url()), fileContents(source));
        EXPECT_EQ(permissionsOf(owned->url()), 0600u);
        EXPECT_TRUE(TransferStorage::contains(owned->url()));
    }
    // Must come before settling, since a file still owned would rightly be listed in the store. In
    // rows that fail this does nothing, and the empty store shows that no partial copy stayed
    // behind.
    owned.reset();
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

// The limit is inclusive: 1000 of 1000 bytes pass and 1001 do not. The two rows around the clone
// size have a limit of 1048576, far above 131071 and 131072, so that only the file size differs
// between them. A negative limit is refused as invalid before it could be taken for a limit that
// is too small.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransferStorageImportBySize,
    ::testing::Values(ImportBySizeRow{"exactlyTheLimit", 1000, 1000, std::nullopt},
                      ImportBySizeRow{"oneByteOverTheLimit", 1001, 1000, FileStorageError::tooLarge},
                      ImportBySizeRow{"empty", 0, 10, std::nullopt},
                      ImportBySizeRow{"justBelowCloneSize", 131071, 1 << 20, std::nullopt},
                      ImportBySizeRow{"cloneSizeCopiedWhereNoCloneIs", 131072, 1 << 20, std::nullopt},
                      ImportBySizeRow{"negativeLimit", 10, -1, FileStorageError::invalidContent}),
    [](const auto& info) { return std::string(info.param.label); });

struct ImportSourceRow {
    const char* label;
    /// Makes the thing to import in `folder`; returns its path.
    std::function<fs::path(const fs::path& folder)> make;
    // Not optional, unlike in the rows by size, because each source here has to be refused.
    FileStorageError failure;
};

class TransferStorageImportSource : public ::testing::TestWithParam<ImportSourceRow> {};

// The sources come from a function because each one has to be made inside a folder that exists
// only while its test runs.
TEST_P(TransferStorageImportSource, RefusesWhatIsNoRegularFile) {
    const auto& row = GetParam();
    testing::TemporaryDirectory folder;
    const fs::path source = row.make(folder.path());
    EXPECT_EQ(storeFailureOf([&] { OwnedFile::importing(source, 1000); }), row.failure);
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

// A symbolic link and a missing file count as storage failures, while a directory, a fifo and a
// relative path count as invalid content. The fifo has no writer, so an import that opened it for
// reading in the ordinary blocking way would hang here instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransferStorageImportSource,
    ::testing::Values(ImportSourceRow{"symbolicLink",
                                      [](const fs::path& folder) {
                                          writePatternFile(folder / "target", 10);
                                          // The link leads to a regular file of 10 bytes, well
                                          // within the limit, so the refusal can only be about the
                                          // link itself.
                                          fs::create_symlink(folder / "target", folder / "link");
                                          return folder / "link";
                                      },
                                      FileStorageError::storageFailure},
                      ImportSourceRow{"directory",
                                      [](const fs::path& folder) {
                                          fs::create_directory(folder / "inner");
                                          return folder / "inner";
                                      },
                                      FileStorageError::invalidContent},
                      ImportSourceRow{"fifo",
                                      [](const fs::path& folder) {
                                          ::mkfifo((folder / "fifo").c_str(), 0600);
                                          return folder / "fifo";
                                      },
                                      FileStorageError::invalidContent},
                      ImportSourceRow{"missing", [](const fs::path& folder) { return folder / "missing"; },
                                      FileStorageError::storageFailure},
                      ImportSourceRow{"relativePath", [](const fs::path&) { return fs::path("relative/file"); },
                                      FileStorageError::invalidContent}),
    [](const auto& info) { return std::string(info.param.label); });

// `open` returns a descriptor that the test then owns and closes. The import is handed the bare
// number.
struct ImportHandleRow {
    const char* label;
    /// Opens what to import from, in `folder`.
    std::function<int(const fs::path& folder)> open;
    std::int64_t limit;
    FileStorageError failure;
};

class TransferStorageImportHandle : public ::testing::TestWithParam<ImportHandleRow> {};

TEST_P(TransferStorageImportHandle, RefusesHandlesItCannotSnapshot) {
    const auto& row = GetParam();
    testing::TemporaryDirectory folder;
    const files::OwnedDescriptor handle(row.open(folder.path()));
    // Tells a handle that could not be opened from one that the import refused. Without it, a
    // broken set-up could pass as the expected failure.
    ASSERT_TRUE(handle.isOpen());
    EXPECT_EQ(storeFailureOf([&] { OwnedFile::importing(handle.get(), row.limit); }), row.failure);
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

// The cases differ from those for an import by path: there a directory is `invalidContent` and a
// negative limit is too, here they are `storageFailure` and `tooLarge`. Code that handles both
// kinds of import cannot assume one mapping.
INSTANTIATE_TEST_SUITE_P(
    Rows, TransferStorageImportHandle,
    ::testing::Values(ImportHandleRow{"directory",
                                      [](const fs::path& folder) {
                                          return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                                      },
                                      1000, FileStorageError::storageFailure},
                      ImportHandleRow{"negativeLimit",
                                      [](const fs::path& folder) {
                                          writePatternFile(folder / "file", 10);
                                          return ::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC);
                                      },
                                      -1, FileStorageError::tooLarge},
                      ImportHandleRow{"positionedPastTheStart",
                                      [](const fs::path& folder) {
                                          writePatternFile(folder / "file", 100);
                                          // The descriptor is moved to byte 10 of 100 before it is
                                          // handed over. Reading on from there would yield only 90
                                          // bytes, so the import refuses the handle instead of
                                          // keeping a file that lacks its beginning.
                                          const int fd = ::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC);
                                          ::lseek(fd, 10, SEEK_SET);
                                          return fd;
                                      },
                                      1000, FileStorageError::invalidContent}),
    [](const auto& info) { return std::string(info.param.label); });

// Opened for appending, so the existing bytes stay and only the size grows, say from 100 to 110.
void appendToTransferSource(const fs::path& source, std::size_t count) {
    std::ofstream file(source, std::ios::binary | std::ios::app);
    file << std::string(count, 'z');
}

// Each row changes the source in the middle of its import. The copy could then mix old and new
// bytes, so the import has to fail instead of returning it.
struct ChangedWhileImportedRow {
    const char* label;
    std::int64_t fileSize;
    std::int64_t limit;
    /// Done to the file when the import asks for the second time whether to stop.
    std::function<void(const fs::path& source)> change;
    FileStorageError failure;
    /// How often it asked: before opening, before each chunk, at the end.
    int questions;
};

class TransferStorageChangedWhileImported : public ::testing::TestWithParam<ChangedWhileImportedRow> {};

TEST_P(TransferStorageChangedWhileImported, KeepsNoCopy) {
    const auto& row = GetParam();
    testing::TemporaryDirectory folder;
    const fs::path source = folder.file("source");
    writePatternFile(source, row.fileSize);
    // Modified long ago, so that any write now gives a later time.
    const struct timespec longAgo[2] = {{946684800, 0}, {946684800, 0}};
    // If this failed, a rewrite within the clock's resolution could leave the time unchanged, and
    // the row that relies on the time alone would become unreliable.
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), longAgo, 0), 0);
    int asked = 0;
    // Uses the question whether to stop as a way into the running import. It always answers no, so
    // a failure comes from the changed file and never from cancellation.
    auto changeOnSecondQuestion = [&] {
        if (++asked == 2) row.change(source);
        return false;
    };
    EXPECT_EQ(storeFailureOf([&] { OwnedFile::importing(source, row.limit, changeOnSecondQuestion); }), row.failure);
    // Fixes the number of questions as well. If the import asked at other moments, the change
    // would also strike at another point and the rows would no longer test what they describe.
    EXPECT_EQ(asked, row.questions);
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

// In the first row the file ends at 110 bytes, far below 1000, so only the comparison of sizes can
// catch it. In the second, 40000 + 100 = 40100 passes the limit of 40010, and the import stops
// there with `tooLarge` before it compares sizes.
INSTANTIATE_TEST_SUITE_P(Rows, TransferStorageChangedWhileImported,
                         ::testing::Values(
                             // Grown after its one chunk was read: the new bytes are copied too,
                             // but the size differs from the one it had at the start.
                             ChangedWhileImportedRow{"grownWithinTheLimit", 100, 1000,
                                                     [](const fs::path& source) { appendToTransferSource(source, 10); },
                                                     FileStorageError::invalidContent, 4},
                             // Grown after the first of two chunks: the second reaches past the limit.
                             ChangedWhileImportedRow{
                                 "grownPastTheLimit", 40000, 40010,
                                 [](const fs::path& source) { appendToTransferSource(source, 100); },
                                 FileStorageError::tooLarge, 3},
                             // The same size, written again: only the modification time tells.
                             ChangedWhileImportedRow{"rewrittenInPlace", 100, 1000,
                                                     [](const fs::path& source) { writePatternFile(source, 100); },
                                                     FileStorageError::invalidContent, 3}),
                         [](const auto& info) { return std::string(info.param.label); });

// The kind of import decides how a cancelled task is reported: by handle it surfaces as the
// runtime's own exception, by path as a storage error. A caller that switches from one to the
// other has to catch something different.
TEST(TransferStorageImportCancellation, CallerGivingUpIsCancelledAndATaskIsTaskCancellation) {
    testing::TemporaryDirectory folder;
    const fs::path source = folder.file("source");
    writePatternFile(source, 100);
    EXPECT_EQ(storeFailureOf([&] { OwnedFile::importing(source, 1000, [] { return true; }); }),
              FileStorageError::cancelled);
    runtime::CancellationToken task;
    // Cancelled before either import begins, so the result does not depend on timing.
    task.cancel();
    // A handle import checks the task before it asks the caller.
    const files::OwnedDescriptor handle(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    // The empty braces stand for no predicate, here and in the import by path below. Only the kind
    // of source differs between the two calls.
    EXPECT_THROW(OwnedFile::importing(handle.get(), 1000, {}, task), runtime::TaskCancelled);
    // Without a predicate, a cancelled task is the caller giving up.
    EXPECT_EQ(storeFailureOf([&] { OwnedFile::importing(source, 1000, {}, task); }), FileStorageError::cancelled);
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

TEST(TransferStorageSink, KeepsItsLimitAndHandsOutOnce) {
    EXPECT_EQ(storeFailureOf([] { OwnedFileSink(-1); }), FileStorageError::invalidContent);
    OwnedFileSink sink(5);
    sink.write(viewOf("abc"));
    // 3 + 3 bytes would pass the limit of 5, and the write is refused whole: no "d" or "e" is
    // kept, and the count stays 3. The sink remains usable, so the 2 bytes written next fill it
    // exactly.
    EXPECT_EQ(storeFailureOf([&] { sink.write(viewOf("def")); }), FileStorageError::tooLarge);
    EXPECT_EQ(sink.byteCount(), 3);
    sink.write(viewOf("de"));
    // An empty write is allowed even when the sink is full, because it adds nothing.
    sink.write({});
    const auto owned = sink.finish();
    EXPECT_EQ(owned->byteCount(), 5);
    EXPECT_EQ(fileContents(owned->url()), "abcde");
    // Finishing passes the file on to the owned file, so the sink can neither hand it out again
    // nor write to it any more.
    EXPECT_EQ(storeFailureOf([&] { sink.finish(); }), FileStorageError::invalidContent);
    EXPECT_EQ(storeFailureOf([&] { sink.write(viewOf("x")); }), FileStorageError::invalidContent);
}

TEST(TransferStorageSink, DroppedUnfinishedLeavesNothing) {
    // Removals queued by earlier tests have to run first, or their files would be counted in the
    // single entry expected below.
    settleStore();
    {
        // The inner block ends the sink's life without `finish`. Its unfinished file is visible in
        // the store until then, and the destructor is what gives it up.
        OwnedFileSink sink(10);
        sink.write(viewOf("abc"));
        EXPECT_EQ(storeEntries().size(), 1u);
    }
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

// The limit is the text's own size, so the sink is exactly full at the end. An empty text gives a
// limit of 0, which is valid and yields an empty file.
std::shared_ptr<OwnedFile> ownedText(const std::string& text) {
    OwnedFileSink sink(static_cast<std::int64_t>(text.size()));
    sink.write(viewOf(text));
    return sink.finish();
}

TEST(TransferStorageCopy, WritesANewFileAndLeavesAnExistingOneAlone) {
    testing::TemporaryDirectory folder;
    const auto owned = ownedText("contents");
    owned->copy(folder.file("copy"));
    EXPECT_EQ(fileContents(folder.file("copy")), "contents");
    EXPECT_EQ(permissionsOf(folder.file("copy")), 0600u);

    folder.write("existing", "keep me");
    // The refusal must leave the existing file as it was. Together with the next test this sets
    // the rule for cleaning up: a failed copy may remove only a file that it created itself.
    EXPECT_EQ(storeFailureOf([&] { owned->copy(folder.file("existing")); }), FileStorageError::storageFailure);
    EXPECT_EQ(fileContents(folder.file("existing")), "keep me");

    // A relative path would depend on the process's working directory, so it is refused as invalid
    // content, as it is for an import.
    EXPECT_EQ(storeFailureOf([&] { owned->copy("relative"); }), FileStorageError::invalidContent);

    ownedText("")->copy(folder.file("empty"));
    EXPECT_EQ(fs::file_size(folder.file("empty")), 0u);
}

TEST(TransferStorageCopy, RemovesTheCopyOfAnOwnedFileThatShrank) {
    testing::TemporaryDirectory folder;
    const auto owned = ownedText("contents");
    // Shortens the stored file from 8 bytes to 3 behind the owner's back. The copy then runs out
    // of bytes early, which has to count as a failure, and the 3 bytes already written must not
    // stay behind as a file that looks complete.
    fs::resize_file(owned->url(), 3);
    EXPECT_EQ(storeFailureOf([&] { owned->copy(folder.file("copy")); }), FileStorageError::storageFailure);
    EXPECT_FALSE(fs::exists(folder.file("copy")));
}

struct ExportNameRow {
    const char* label;
    std::string name;
    bool accepted;
};

class TransferStorageExportName : public ::testing::TestWithParam<ExportNameRow> {};

TEST_P(TransferStorageExportName, FollowsTheNameRule) {
    const auto& row = GetParam();
    const auto owned = ownedText("bytes");
    std::shared_ptr<RemoteFileExport> exported;
    const auto failure = storeFailureOf([&] { exported = owned->exportNamed(row.name); });
    // An accepted name expects no failure at all. The explicit optional gives both branches a
    // common type.
    EXPECT_EQ(failure, row.accepted ? std::nullopt : std::optional(FileStorageError::invalidContent));
    if (row.accepted) {
        ASSERT_NE(exported, nullptr);
        EXPECT_EQ(exported->url().filename(), row.name);
        EXPECT_EQ(fileContents(exported->url()), "bytes");
    }
}

// Without a second argument the name limit is 200 bytes, inclusive. The rule differs from the one
// for manifest entries, which refuses "a:b". Tab and newline are refused, but the delete character
// passes. Its literal is split in two because a hexadecimal escape takes in all hex digits after
// it, and the "b" would otherwise be read as part of the number.
INSTANTIATE_TEST_SUITE_P(Rows, TransferStorageExportName,
                         ::testing::Values(ExportNameRow{"bytes200", std::string(200, 'n'), true},
                                           ExportNameRow{"bytes201", std::string(201, 'n'), false},
                                           ExportNameRow{"colon", "a:b", true},
                                           ExportNameRow{"delete",
                                                         "a\x7f"
                                                         "b",
                                                         true},
                                           ExportNameRow{"slash", "a/b", false},
                                           ExportNameRow{"backslash", "a\\b", false},
                                           ExportNameRow{"tab", "a\tb", false}, ExportNameRow{"newline", "a\nb", false},
                                           ExportNameRow{"dot", ".", false}, ExportNameRow{"dotDot", "..", false},
                                           ExportNameRow{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TransferStorageExport, IsReadOnlyInAPrivateContainerAndGoesAwayWhenReleased) {
    // The owned file is a temporary that is let go at the end of this statement, so the checks
    // below show that the export stays usable without it.
    auto exported = ownedText("bytes")->exportNamed("report.txt", 255);
    const fs::path url = exported->url();
    // Read-only files do not hinder removal, since deleting an entry needs write permission on the
    // directory around it, and that stays 0700.
    EXPECT_EQ(permissionsOf(url), 0400u);
    EXPECT_EQ(permissionsOf(url.parent_path()), 0700u);
    EXPECT_EQ(exported->byteCount(), 5);
    exported.reset();
    // No settling comes before these two checks: releasing an export removes its file and
    // container at once, whereas the removal of an owned file is only queued.
    EXPECT_FALSE(fs::exists(url));
    EXPECT_FALSE(fs::exists(url.parent_path()));
    settleStore();
    EXPECT_EQ(storeEntries(), std::set<std::string>());
}

TEST(TransferStorageExport, LaysOutATreeWithPrivateFolders) {
    using Kind = RemoteTransferItem::Kind;
    // Entries are listed parents first, and the depth alone places them: "top.txt" at depth 1
    // after "deep.txt" at depth 2 closes "inner" and lands in "folder". Files carry their contents
    // as owned files, directories carry none.
    const auto item = RemoteTransferItem::create({{"folder", 0, Kind::directory, 0, nullptr},
                                                  {"inner", 1, Kind::directory, 0, nullptr},
                                                  {"deep.txt", 2, Kind::file, 4, ownedText("deep")},
                                                  {"top.txt", 1, Kind::file, 3, ownedText("top")}},
                                                 RemoteFileTreeLimits::defaultLimits());
    auto exported = RemoteFileExport::exportingTree(item);
    // The export's path is the tree's own root folder, and the private container is its parent.
    const fs::path root = exported->url();
    EXPECT_EQ(root.filename(), "folder");
    // Only files count: 4 + 3 bytes.
    EXPECT_EQ(exported->byteCount(), 7);
    EXPECT_EQ(permissionsOf(root.parent_path()), 0700u);
    EXPECT_EQ(permissionsOf(root), 0700u);
    EXPECT_EQ(permissionsOf(root / "inner"), 0700u);
    EXPECT_EQ(permissionsOf(root / "inner" / "deep.txt"), 0400u);
    EXPECT_EQ(fileContents(root / "inner" / "deep.txt"), "deep");
    EXPECT_EQ(fileContents(root / "top.txt"), "top");
    // The item still holds its owned files at this point, so the tree goes away by the export's
    // release alone.
    exported.reset();
    EXPECT_FALSE(fs::exists(root));
}

TEST(TransferStorageSettle, ZeroReturnsWhileRemovalsAreStillQueued) {
    // Every thread of the pool the queues run on is held, so the removal
    // cannot run before the blockers are let go.
    constexpr std::ptrdiff_t poolThreads = 4;
    // Shared with the blockers, which may still be leaving wait() when the test ends.
    auto started = std::make_shared<std::latch>(poolThreads);
    // Opened by a single count, which lets all blockers go at once.
    auto released = std::make_shared<std::latch>(1);
    // Has to occupy every thread. If the pool had more than this many, a free one could run the
    // removal early and the first check on the file would fail at random.
    for (std::ptrdiff_t index = 0; index < poolThreads; ++index)
        runtime::asio::post(blockingWorkExecutor(), [started, released] {
            started->count_down();
            released->wait();
        });
    // Returns only when all blockers are running, so from here on no pool thread is free.
    started->wait();
    // Works while the pool is held because writing and finishing a sink needs none of its threads.
    // If that changed, this line would wait forever.
    auto owned = ownedText("queued");
    const fs::path url = owned->url();
    owned.reset();
    testing::runToEnd(TransferStorage::settle(std::chrono::nanoseconds(0)));
    // An expectation and not an assertion on purpose of order: returning here would skip the
    // release below and leave the pool's threads blocked for good.
    EXPECT_TRUE(fs::exists(url));
    released->count_down();
    // Settling without the zero limit waits for the queue, which can move again now that the
    // threads are free.
    settleStore();
    EXPECT_FALSE(fs::exists(url));
}

// GoogleTest prints values like this in its failure messages, so a path or size shown here would
// end up in test logs.
TEST(TransferStoragePrinting, ShowsNoPathOrSize) {
    const auto owned = ownedText("secret");
    EXPECT_EQ(::testing::PrintToString(*owned), "OwnedFile(redacted)");
    const auto exported = owned->exportNamed("name");
    EXPECT_EQ(::testing::PrintToString(*exported), "RemoteFileExport(redacted)");
}

}  // namespace
}  // namespace vantely

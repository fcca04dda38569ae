/*
 * Exercises writing a clipboard representation to a path and exporting it under a file name, both
 * coroutines run on the fixture's loop while the test waits for their result. Listings of the
 * store before and after each row show that a released export, a refused name and a cancelled task
 * leave nothing behind. For cancellation, a helper coroutine cancels its own task before it starts
 * the operation.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Runtime/Task.hpp"
#include "VantelyClipboard/RemoteClipboardOperations.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "tests/VantelyClipboard/ClipboardTests.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace clipboard_tests;
namespace asio = runtime::asio;

using ClipboardOperation = std::function<asio::awaitable<void>()>;

/// Runs `operation` in a task that has already been cancelled, and returns
/// the case it failed with.
asio::awaitable<std::optional<RemoteClipboardTransferError>> failureOnceCancelled(ClipboardOperation operation) {
    // This is the handle of the very task that runs the helper, so the operation awaited below
    // starts out cancelled.
    const auto task = co_await runtime::currentCancellation();
    task.cancel();
    try {
        // A lambda coroutine reads its captures through its closure, which must outlive the await.
        // The by-value parameter ensures that, as it lives in this coroutine's frame.
        auto running = operation();
        co_await std::move(running);
    } catch (const RemoteClipboardTransferFailure& failure) {
        // Other exception types pass through, so a raw TaskCancelled would reach the test instead
        // of being taken for the cancelled case.
        co_return failure.code();
    }
    co_return std::nullopt;
}

// The mask drops the file type bits and keeps the permission, set-id and sticky bits. A file that
// cannot be examined gives 0, which no expectation of 0400 accepts.
mode_t permissionsOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class RemoteClipboardOperationsTest : public ::testing::Test {
protected:
    // A failure of the work is rethrown to the caller, which is what lets clipboardFailureOf read
    // its case.
    template <class T>
    T awaitClipboardWork(asio::awaitable<T> work) {
        return testing::awaitOn(loop_.executor(), std::move(work));
    }
    std::optional<RemoteClipboardTransferError> clipboardFailureOf(const std::function<void()>& operation) {
        return testing::failureCaseOf<RemoteClipboardTransferError>(operation);
    }

    const RemoteClipboardRepresentation representation_ =
        RemoteClipboardRepresentation::create("public.utf8-plain-text", ownedFileHolding("clipboard bytes"));
    testing::TemporaryDirectory folder_;
    // Declared last and so destroyed first, before the folder and the representation that work on
    // it uses.
    testing::PeerThread loop_;
};

TEST_F(RemoteClipboardOperationsTest, WritingCopiesTheBytesAndLeavesAnExistingFileAlone) {
    const fs::path written = folder_.file("written");
    awaitClipboardWork(writingClipboardRepresentation(representation_, written));
    EXPECT_EQ(fileContents(written), "clipboard bytes");

    // The destination must be refused, not truncated, so the test reads the old contents back
    // after the failure.
    folder_.write("existing", "kept");
    EXPECT_EQ(clipboardFailureOf([&] {
                  awaitClipboardWork(writingClipboardRepresentation(representation_, folder_.file("existing")));
              }),
              RemoteClipboardTransferError::storageFailure);
    EXPECT_EQ(folder_.read("existing"), "kept");
}

TEST_F(RemoteClipboardOperationsTest, ExportingTakesNamesOfAtMost200Bytes) {
    struct Row {
        const char* label;
        std::string name;
        std::optional<RemoteClipboardTransferError> failure;
    };
    const Row rows[] = {
        {"a plain name", "notes.txt", std::nullopt},
        {"200 bytes", std::string(200, 'n'), std::nullopt},
        {"201 bytes", std::string(201, 'n'), RemoteClipboardTransferError::invalidContent},
        {"a colon", "a:b", std::nullopt},
        {"a slash", "a/b", RemoteClipboardTransferError::invalidContent},
        {"empty", "", RemoteClipboardTransferError::invalidContent},
        {"..", "..", RemoteClipboardTransferError::invalidContent},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Compared with an earlier listing and not with an empty set, as the store may hold files
        // of representations that are still alive.
        const auto storeBefore = settledStoreEntries();
        EXPECT_EQ(clipboardFailureOf([&] {
                      const auto exported =
                          awaitClipboardWork(exportingClipboardRepresentation(representation_, row.name));
                      // The export is local to this lambda, so it has been let go by the time the
                      // store is listed again.
                      EXPECT_EQ(exported->url().filename(), row.name);
                      EXPECT_EQ(exported->byteCount(), 15);
                      EXPECT_EQ(fileContents(exported->url()), "clipboard bytes");
                      EXPECT_EQ(permissionsOf(exported->url()), 0400u);
                  }),
                  row.failure);
        EXPECT_EQ(settledStoreEntries(), storeBefore);
    }
}

TEST_F(RemoteClipboardOperationsTest, ACancelledTaskGetsCancelledAndNoFile) {
    // No bytes: the store's copy loop, which also checks the task, never
    // runs, so only the check before the work keeps the file from being made.
    const auto empty = RemoteClipboardRepresentation::create("public.data", ownedFileHolding(""));
    struct Row {
        const char* label;
        ClipboardOperation operation;
    };
    const fs::path destination = folder_.file("destination");
    const Row rows[] = {
        {"writing", [&] { return writingClipboardRepresentation(empty, destination); }},
        {"exporting",
         [&]() -> asio::awaitable<void> {
             // Drops the export it receives, which gives both rows the same void signature.
             auto exporting = exportingClipboardRepresentation(empty, "notes.txt");
             co_await std::move(exporting);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto storeBefore = settledStoreEntries();
        EXPECT_EQ(awaitClipboardWork(failureOnceCancelled(row.operation)), RemoteClipboardTransferError::cancelled);
        // This matters for the writing row alone, since exporting is never given the destination;
        // the store's listing below covers the exporting row.
        EXPECT_FALSE(fs::exists(destination));
        EXPECT_EQ(settledStoreEntries(), storeBefore);
    }
}

}  // namespace
}  // namespace vantely

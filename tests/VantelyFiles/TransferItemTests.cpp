/*
 * Tests turning files and folders into transfer items, and writing or exporting them again. Tree
 * tests build a folder on disk, run the walk as a coroutine on the fixture's event loop, and
 * reduce the outcome to plain entries or a failure code that a table row can be compared with.
 * Copies land in the store that TransferStorage shares across the process, so the walk and
 * cancellation tests let queued removals finish and then expect it to hold nothing but its lease.
 * Catching a walk in the middle takes a cancelled task in one test and a stopped child process in
 * another. The remaining tables cover items built from entries, limits, single files, redacted
 * printing and error mapping.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/OwnedFileSink.hpp"
#include "VantelyFiles/RemoteFileExport.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteFileTransferProgress.hpp"
#include "VantelyFiles/RemoteFileTransferReceipt.hpp"
#include "VantelyFiles/RemoteTransferFile.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"
#include "VantelyFiles/RemoteTransferOperations.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/PrivateCacheHome.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;
namespace asio = runtime::asio;
using TransferTestKind = RemoteTransferItem::Kind;

/// A private folder of the test's (removed with all it holds, links
/// removed, never followed) and the trees it builds there.
class TransferItemScratch {
public:
    // An empty name stands for the scratch folder itself, which lets a row walk the whole folder
    // by giving "".
    fs::path path(const std::string& relative) const {
        return relative.empty() ? fs::path(folder_.path()) : fs::path(folder_.file(relative));
    }
    // Missing parents are made too, so "t/a" alone creates both t and a, and a folder that already
    // exists is no error.
    void directory(const std::string& relative) const { fs::create_directories(path(relative)); }
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file is closed before anyone walks it. An existing file is replaced, which a test uses
    // to change a source after its copy was made. The parent folder must exist already; a failed
    // open is not reported.
    void file(const std::string& relative, const std::string& bytes) const {
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }
    // The target is stored as given and is resolved from the link's own folder: "t/l" with the
    // target "../f" leads to f beside t.
    void link(const std::string& relative, const std::string& target) const {
        fs::create_symlink(target, path(relative));
    }
    // A failure throws here, because a row without its FIFO would otherwise fail for a reason that
    // has nothing to do with the walk.
    void fifo(const std::string& relative) const {
        if (::mkfifo(path(relative).c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
    }

private:
    testing::TemporaryDirectory folder_;
};

class TransferItemTest : public ::testing::Test {
protected:
    // Runs the coroutine on the loop's executor and hands its result to the test's own thread, so
    // a test body can stay ordinary blocking code.
    template <class T>
    T awaitItemWork(asio::awaitable<T> work) {
        return testing::awaitOn(loop_.executor(), std::move(work));
    }

    /// Waits until every removal queued so far has run, then counts what
    /// the store holds besides its lease.
    std::size_t ownedCopiesLeft() {
        // Without this wait a copy whose removal is still queued would be counted as left behind.
        awaitItemWork(TransferStorage::settle(std::chrono::minutes(1)));
        const auto directory = TransferStorage::shared()->directory();
        std::size_t count = 0;
        // Only the top level is listed, so a folder in the store counts as one however much it
        // holds. A copy that the calling test still owns is counted as well, so callers drop their
        // items first.
        for (const auto& entry : fs::directory_iterator(directory))
            if (entry.path().filename() != "lease") ++count;
        return count;
    }

    // Members are destroyed in reverse order: the scratch folder goes first, while the loop still
    // exists.
    testing::PeerThread loop_;
    TransferItemScratch scratch_;
};

// Puts the bytes into the store without a source file on disk. The view only borrows the string's
// memory, which lives until the write has returned. The result is shared, so several entries of an
// item can point to the same owned file.
std::shared_ptr<OwnedFile> ownedItemFile(const std::string& bytes) {
    OwnedFileSink sink(1 << 20);
    sink.write(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return sink.finish();
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// catches a missing file.
std::string itemFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// An entry as a test expects it: everything but the owned file.
struct ExpectedItemEntry {
    std::string name;
    // The root has depth 0, its direct children 1, and so on; together with the order of the list
    // this describes the tree.
    std::int64_t depth;
    TransferTestKind kind;
    // Zero for a directory: its children's sizes are not added up here.
    std::int64_t byteCount;

    // Comparing whole vectors uses this, so the order of the entries is checked along with their
    // fields.
    friend bool operator==(const ExpectedItemEntry&, const ExpectedItemEntry&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// entry type. A failed comparison then shows name, depth, kind and size, beginning "x@2" for a
// file x two levels down, instead of raw bytes.
void PrintTo(const ExpectedItemEntry& entry, std::ostream* out) {
    *out << entry.name << "@" << entry.depth << " " << entry.kind << " " << entry.byteCount;
}

// Keeps the item's order and drops the file pointer, which no table could predict. The pointer is
// checked here instead: files must have one, directories must not. These are EXPECTs, so a wrong
// pointer is recorded and the list is still completed.
std::vector<ExpectedItemEntry> describedEntries(const RemoteTransferItem& item) {
    std::vector<ExpectedItemEntry> described;
    for (const auto& entry : item.entries()) {
        described.push_back({entry.name, entry.depth, entry.kind, entry.byteCount});
        if (entry.kind == TransferTestKind::file) {
            EXPECT_NE(entry.file, nullptr);
        } else {
            EXPECT_EQ(entry.file, nullptr);
        }
    }
    return described;
}

/// What building an item ended in: its entries, or the failure.
struct TransferWalkResult {
    std::vector<ExpectedItemEntry> entries;
    // Empty means success. When it is set by walkFailure, the entries are empty, so one comparison
    // of both fields covers either outcome.
    std::optional<RemoteFileTransferError> failure;
};

TransferWalkResult walkEntries(std::vector<ExpectedItemEntry> entries) { return {std::move(entries), std::nullopt}; }
TransferWalkResult walkFailure(RemoteFileTransferError failure) { return {{}, failure}; }

// The arguments are taken by value because the coroutine may run after the caller's expression has
// ended. Only transfer failures become a result; another exception type passes through to the
// awaiting test.
asio::awaitable<TransferWalkResult> walkedForTest(fs::path url, std::string name, RemoteFileTreeLimits limits) {
    try {
        auto loading = loadingTransferItem(std::move(url), std::move(name), limits);
        const auto item = co_await std::move(loading);
        // The item is described while it is alive and is destroyed as the coroutine leaves this
        // block. The caller gets plain values that own no copy, which is why the store can be
        // expected to be empty after a successful walk too.
        co_return walkEntries(describedEntries(item));
    } catch (const RemoteFileTransferFailure& failure) {
        co_return walkFailure(failure.code());
    }
}

/// The item itself, for a test that looks at its files (an event loop's
/// result must have a default value).
asio::awaitable<std::optional<RemoteTransferItem>> loadedItemForTest(fs::path url, std::string name) {
    // Failures are not turned into a result here, so a walk that fails throws into the awaiting
    // test.
    auto loading = loadingTransferItem(std::move(url), std::move(name), RemoteFileTreeLimits::defaultLimits());
    co_return co_await std::move(loading);
}

ExpectedItemEntry walkedDirectory(std::string name, std::int64_t depth) {
    return {std::move(name), depth, TransferTestKind::directory, 0};
}

ExpectedItemEntry walkedFile(std::string name, std::int64_t depth, std::int64_t bytes) {
    return {std::move(name), depth, TransferTestKind::file, bytes};
}

// Every row gets its own tree, is walked under the name "root", and must give exactly the listed
// entries or the listed failure. Afterwards the store must be empty, whichever way the walk ended.
TEST_F(TransferItemTest, WalkTable) {
    struct Row {
        const char* label;
        // A plain function pointer is enough because the row lambdas capture nothing; the tree to
        // fill is passed in.
        void (*build)(const TransferItemScratch&);
        std::string walked;  ///< relative to the scratch folder
        RemoteFileTreeLimits limits;
        TransferWalkResult result;
    };
    const auto standard = RemoteFileTreeLimits::defaultLimits();
    // The arguments are bytes, items and depth, in that order. Each of these three sets has one
    // tight limit and leaves the others roomy, so a refusal can come from that limit alone.
    const auto threeItems = RemoteFileTreeLimits::create(1000, 3, 64);
    const auto tenBytes = RemoteFileTreeLimits::create(10, 100, 64);
    const auto depthOne = RemoteFileTreeLimits::create(1000, 100, 1);
    const Row rows[] = {
        {"a single file", [](const TransferItemScratch& s) { s.file("f.txt", "hello"); }, "f.txt", standard,
         walkEntries({walkedFile("root", 0, 5)})},
        {"an empty directory", [](const TransferItemScratch& s) { s.directory("t"); }, "t", standard,
         walkEntries({walkedDirectory("root", 0)})},
        {"children in ascending order", [](const TransferItemScratch& s) {
             // The expected order is depth first with names ascending: a, then its child x, and
             // only then b and c. A directory's whole subtree follows it directly, so depth alone
             // tells which entry belongs where.
             s.directory("t/a");
             s.file("t/b", "bb");
             s.file("t/c", "");
             s.file("t/a/x", "x");
         },
         "t", standard,
         walkEntries({walkedDirectory("root", 0), walkedDirectory("a", 1), walkedFile("x", 2, 1), walkedFile("b", 1, 2),
                      walkedFile("c", 1, 0)})},
        {"hidden names are ordinary", [](const TransferItemScratch& s) { s.file(".hidden", "h"); }, "", standard,
         walkEntries({walkedDirectory("root", 0), walkedFile(".hidden", 1, 1)})},
        {"a symbolic link as the root", [](const TransferItemScratch& s) {
             // The link leads to a real file and is still refused. As the root it gives
             // storageFailure, while the next row's link inside the tree gives
             // unsupportedFileKind.
             s.file("f", "f");
             s.link("l", "f");
         },
         "l", standard, walkFailure(RemoteFileTransferError::storageFailure)},
        {"a symbolic link to a file inside", [](const TransferItemScratch& s) {
             s.directory("t");
             s.file("f", "f");
             // From t the target "../f" exists, so the refusal is about the link itself and not
             // about a missing target.
             s.link("t/l", "../f");
         },
         "t", standard, walkFailure(RemoteFileTransferError::unsupportedFileKind)},
        {"a FIFO inside, after a copied file", [](const TransferItemScratch& s) {
             // Names are walked in ascending order, so a is copied before p is met. The count at
             // the end of the row then shows that the copy made before the failure is removed.
             s.directory("t");
             s.file("t/a", "a");
             s.fifo("t/p");
         },
         "t", standard, walkFailure(RemoteFileTransferError::unsupportedFileKind)},
        {"a FIFO as the root", [](const TransferItemScratch& s) { s.fifo("p"); }, "p", standard,
         walkFailure(RemoteFileTransferError::unsupportedFileKind)},
        {"three files with three items allowed", [](const TransferItemScratch& s) {
             // The root counts as an item: 1 directory + 3 files = 4, one more than the 3 allowed.
             s.directory("t");
             s.file("t/a", "a");
             s.file("t/b", "b");
             s.file("t/c", "c");
         },
         "t", threeItems, walkFailure(RemoteFileTransferError::tooLarge)},
        {"two files with three items allowed", [](const TransferItemScratch& s) {
             // 1 directory + 2 files = 3, exactly the limit, so the limit is inclusive.
             s.directory("t");
             s.file("t/a", "a");
             s.file("t/b", "b");
         },
         "t", threeItems, walkEntries({walkedDirectory("root", 0), walkedFile("a", 1, 1), walkedFile("b", 1, 1)})},
        {"6 and 4 bytes of 10", [](const TransferItemScratch& s) {
             // 6 + 4 = 10 uses up the limit exactly, and the empty file after it adds nothing and
             // still fits.
             s.directory("t");
             s.file("t/a", "666666");
             s.file("t/b", "4444");
             s.file("t/c", "");
         },
         "t", tenBytes,
         walkEntries({walkedDirectory("root", 0), walkedFile("a", 1, 6), walkedFile("b", 1, 4),
                      walkedFile("c", 1, 0)})},
        {"a byte past 10", [](const TransferItemScratch& s) {
             // The limit is on the sum: 6 + 4 + 1 = 11 is over 10, although no single file is.
             s.directory("t");
             s.file("t/a", "666666");
             s.file("t/b", "4444");
             s.file("t/c", "1");
         },
         "t", tenBytes, walkFailure(RemoteFileTransferError::tooLarge)},
        {"deeper than allowed", [](const TransferItemScratch& s) {
             // The root has depth 0, d has 1 and f has 2, one level more than the 1 allowed.
             s.directory("t/d");
             s.file("t/d/f", "f");
         },
         "t", depthOne, walkFailure(RemoteFileTransferError::tooLarge)},
        {"names differing in case alone", [](const TransferItemScratch& s) {
             // Siblings are compared without regard to case, because the two would collide where
             // names ignore case. The row needs a file system that does tell them apart, or only
             // one file would exist.
             s.directory("t");
             s.file("t/read.me", "1");
             s.file("t/READ.ME", "2");
         },
         "t", standard, walkFailure(RemoteFileTransferError::invalidPath)},
        {"read.me beside README.ME", [](const TransferItemScratch& s) {
             // These differ by more than case, so both are kept. The order is by byte value: 'R'
             // (0x52) comes before 'r' (0x72), which puts README.ME first.
             s.directory("t");
             s.file("t/read.me", "1");
             s.file("t/README.ME", "2");
         },
         "t", standard,
         walkEntries({walkedDirectory("root", 0), walkedFile("README.ME", 1, 1), walkedFile("read.me", 1, 1)})},
        {"precomposed and decomposed names", [](const TransferItemScratch& s) {
             // The same visible name written in two ways: one code point, U+00E9, or an e followed
             // by the combining accent U+0301. Their bytes differ, so the disk can hold both, but
             // the walk treats them as duplicates.
             s.directory("t");
             s.file("t/caf\u00E9", "1");
             s.file("t/cafe\u0301", "2");
         },
         "t", standard, walkFailure(RemoteFileTransferError::invalidPath)},
        {"the same names in different directories", [](const TransferItemScratch& s) {
             // Duplicates are looked for within one directory only. The names also come out in the
             // form they had on disk, not normalised, and the sizes 1 and 2 tell the two files
             // apart.
             s.directory("t/one");
             s.directory("t/two");
             s.file("t/one/caf\u00E9", "1");
             s.file("t/two/cafe\u0301", "22");
         },
         "t", standard,
         walkEntries({walkedDirectory("root", 0), walkedDirectory("one", 1), walkedFile("caf\u00E9", 2, 1),
                      walkedDirectory("two", 1), walkedFile("cafe\u0301", 2, 2)})},
        {"a name that is not UTF-8", [](const TransferItemScratch& s) {
             // The byte 0xFF occurs in no valid UTF-8 text, so this name cannot be passed on as a
             // string of characters.
             s.directory("t");
             s.file("t/a\xFF", "1");
         },
         "t", standard, walkFailure(RemoteFileTransferError::invalidPath)},
        // "root" + 1 + 255 + 1 + 255 + 1 + 255 + 1 + 250 = 1023 bytes.
        {"a relative path of 1023 bytes", [](const TransferItemScratch& s) {
             s.directory("t/" + std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c'));
             s.file("t/" + std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" +
                        std::string(250, 'f'),
                    "");
         },
         "t", standard,
         walkEntries({walkedDirectory("root", 0), walkedDirectory(std::string(255, 'a'), 1),
                      walkedDirectory(std::string(255, 'b'), 2), walkedDirectory(std::string(255, 'c'), 3),
                      walkedFile(std::string(250, 'f'), 4, 0)})},
        {"a relative path of 1024 bytes", [](const TransferItemScratch& s) {
             // One more f than in the row above: 4 + 1 + 255 + 1 + 255 + 1 + 255 + 1 + 251 = 1024
             // bytes. The length is counted from the item's root name, and going over it is
             // invalidPath, not tooLarge.
             s.directory("t/" + std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c'));
             s.file("t/" + std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" +
                        std::string(251, 'f'),
                    "");
         },
         "t", standard, walkFailure(RemoteFileTransferError::invalidPath)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Made anew for each row, so files of an earlier row cannot appear in a later walk.
        const TransferItemScratch tree;
        row.build(tree);
        // The root entry takes the name given here, whatever the folder is called on disk.
        const auto result = awaitItemWork(walkedForTest(tree.path(row.walked), "root", row.limits));
        EXPECT_EQ(result.failure, row.result.failure);
        EXPECT_EQ(result.entries, row.result.entries);
        EXPECT_EQ(ownedCopiesLeft(), 0u);
    }
}

TEST_F(TransferItemTest, WalkRefusesABadRootNameOrARelativePath) {
    // The file exists, so the rows with a bad root name cannot fail for want of something to walk.
    scratch_.file("f", "f");
    struct Row {
        const char* label;
        fs::path url;
        std::string name;
    };
    // The last row has an acceptable name and fails for its path alone: it must be absolute, and a
    // relative one gives invalidPath rather than a storage error.
    const Row rows[] = {
        {"a root name with a colon", scratch_.path("f"), "a:b"},
        {"an empty root name", scratch_.path("f"), ""},
        {"a relative path", "f", "f"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto result = awaitItemWork(walkedForTest(row.url, row.name, RemoteFileTreeLimits::defaultLimits()));
        EXPECT_EQ(result.failure, RemoteFileTransferError::invalidPath);
    }
}

// The item must hold a copy, not a reference to the source: the source is rewritten after the walk
// and the item's file still has the old bytes.
TEST_F(TransferItemTest, WalkCopiesTheBytesIntoTheStore) {
    scratch_.directory("t/d");
    scratch_.file("t/d/f", "walked bytes");
    const auto loaded = awaitItemWork(loadedItemForTest(scratch_.path("t"), "tree"));
    // An ASSERT, since the next line dereferences the optional; the count below likewise guards
    // the access to entry 2.
    ASSERT_TRUE(loaded.has_value());
    const auto& item = *loaded;
    ASSERT_EQ(item.itemCount(), 3u);
    EXPECT_EQ(item.name(), "tree");
    EXPECT_EQ(item.kind(), TransferTestKind::directory);
    // Only f has bytes, and "walked bytes" is 12 long; the directories tree and d add 0.
    EXPECT_EQ(item.byteCount(), 12);
    // The order is tree, d, f, so the file is at index 2.
    const auto& copy = item.entries()[2].file;
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(TransferStorage::contains(copy->url()));
    scratch_.file("t/d/f", "changed afterwards");
    EXPECT_EQ(itemFileBytes(copy->url()), "walked bytes");
}

/// Cancels `task` as soon as the store holds a new file: the walk is then
/// copying the large file at the front of the tree. Its end stops the watch
/// whether or not a file came.
class CancelOnFirstCopy {
public:
    // The watch sees only files created after it was added. The thread is started last, once both
    // descriptors and the watch are known to work, so a throw leaves no thread running.
    CancelOnFirstCopy(const fs::path& store, runtime::Task<TransferWalkResult> task)
        : watch_(::inotify_init1(IN_CLOEXEC)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        if (!watch_.isOpen() || !stop_.isOpen() || ::inotify_add_watch(watch_.get(), store.c_str(), IN_CREATE) < 0)
            throw std::runtime_error("no watch on the store");
        // The thread uses this object's descriptors through the captured pointer, which is why the
        // class cannot be copied. The task handle is captured by value.
        thread_ = std::thread([this, task] {
            pollfd waits[] = {{watch_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            // Waits without a time limit, since the destructor's write always provides a second
            // way out. If both descriptors are ready, the new file wins and the task is cancelled.
            if (::poll(waits, 2, -1) > 0 && (waits[0].revents & POLLIN) != 0) task.cancel();
        });
    }
    ~CancelOnFirstCopy() {
        // An eventfd takes its value as 8 bytes, and a value above zero makes it readable, which
        // ends the poll. The join has to follow here: the thread reads the descriptors, and
        // destroying a std::thread that was not joined terminates the process.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    CancelOnFirstCopy(const CancelOnFirstCopy&) = delete;
    CancelOnFirstCopy& operator=(const CancelOnFirstCopy&) = delete;

private:
    files::OwnedDescriptor watch_;
    files::OwnedDescriptor stop_;
    std::thread thread_;
};

// The cancellation must come back as the transfer error `cancelled`, and the partly copied file
// must be gone from the store.
TEST_F(TransferItemTest, CancellingTheTaskMidWalkGivesCancelledAndLeavesNoCopy) {
    scratch_.directory("t");
    // 64 MiB copied 32 KiB at a time, followed by many more entries: far
    // longer than the watch takes to cancel.
    {
        // The inner block closes the stream, so all 64 blocks of 1 MiB are written out before the
        // walk starts.
        std::ofstream large(scratch_.path("t/a"), std::ios::binary);
        const std::string block(1 << 20, 'z');
        for (int i = 0; i < 64; ++i) large << block;
    }
    // The watch is added after the task has started, so it may miss the creation of a's copy.
    // These 200 files then give it further creations to react to.
    for (int i = 0; i < 200; ++i) scratch_.file("t/b" + std::to_string(i), "small");
    const auto store = TransferStorage::shared()->directory();
    // Starts from an empty store, so whatever is found at the end comes from this walk.
    ASSERT_EQ(ownedCopiesLeft(), 0u);
    auto task =
        runtime::spawn(loop_.executor(), walkedForTest(scratch_.path("t"), "t", RemoteFileTreeLimits::defaultLimits()));
    {
        // The scope makes the watching thread end before the copies are counted.
        const CancelOnFirstCopy canceller(store, task);
        // The task itself finishes normally: walkedForTest catches the failure and returns its
        // code as the value.
        const auto result = testing::awaitOn(loop_.executor(), task.value());
        EXPECT_EQ(result.failure, RemoteFileTransferError::cancelled);
    }
    EXPECT_EQ(ownedCopiesLeft(), 0u);
}

// A change made while the walk copies: the walk runs in a child process
// (transfer_tree_walker) that the test stops (SIGSTOP) as soon as its store
// holds the copy, changes the tree, and lets go on (SIGCONT).

/// The child of the change test, with the two pipes of its protocol.
class ChangedWalkChild {
public:
    explicit ChangedWalkChild(const fs::path& tree) {
        int go[2], report[2];
        // Close-on-exec keeps the parent's ends out of the child. If the child inherited the
        // writing end of `go`, it would never see the end of its input when the parent closes its
        // own. The duplicates made for the child below lose the flag and stay open.
        if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
        go_ = files::OwnedDescriptor(go[1]);
        report_ = files::OwnedDescriptor(report[0]);
        // These close when the constructor ends. The parent must not keep the writing end of the
        // report pipe, or line() would wait forever after the child has gone.
        const files::OwnedDescriptor childGo(go[0]), childReport(report[1]);
        // The child reads the go byte on descriptor 0 and reports on descriptor 3. Its standard
        // output goes to /dev/null and cannot mix with the test's own.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, childGo.get(), 0);
        ::posix_spawn_file_actions_adddup2(&actions, childReport.get(), 3);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // A named vector, because the argument pointers refer to its strings and must stay valid
        // until the spawn call has returned.
        std::vector<std::string> arguments = {VANTELY_TRANSFER_TREE_WALKER, tree.string()};
        const int spawned =
            ::posix_spawn(&pid_, VANTELY_TRANSFER_TREE_WALKER, &actions, nullptr, pointers(arguments).data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("no child");
    }
    /// Lets the child end by itself, so it removes its folders and its
    /// store: without the go byte it stops waiting, stopped it goes on. Only
    /// a stopped child gets SIGCONT: one arriving while the child exits would
    /// discard the stop that the leak checker's tracer waits for at its exit.
    ~ChangedWalkChild() {
        go_ = files::OwnedDescriptor();
        if (stopped_) ::kill(pid_, SIGCONT);
        ::waitpid(pid_, nullptr, 0);
    }
    ChangedWalkChild(const ChangedWalkChild&) = delete;
    ChangedWalkChild& operator=(const ChangedWalkChild&) = delete;

    /// The next line of its report; empty once it has gone.
    std::string line() {
        // Reading one byte at a time takes nothing beyond the newline, so a later poll on the
        // descriptor still sees what is unread. The call blocks until a line or the end of the
        // pipe arrives; text without a final newline is returned as it is.
        std::string text;
        char c = 0;
        while (::read(report_.get(), &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
    // The child waits for this byte, which gives the test time to put its watch on the store
    // first.
    void start() { ASSERT_EQ(::write(go_.get(), "g", 1), 1); }
    int reportDescriptor() const { return report_.get(); }
    void stop() {
        ::kill(pid_, SIGSTOP);
        // Set before the assertions: if one of them fails and leaves this method, the destructor
        // still knows that it must let the child go on.
        stopped_ = true;
        int status = 0;
        // kill only sends the signal. Waiting with WUNTRACED returns once the child has really
        // stopped, so the change that follows cannot overlap with a running copy.
        ASSERT_EQ(::waitpid(pid_, &status, WUNTRACED), pid_);
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    void resume() {
        ::kill(pid_, SIGCONT);
        // Keeps the destructor from sending a second SIGCONT, which could arrive while the child
        // is exiting.
        stopped_ = false;
    }

private:
    // Builds the argument list for posix_spawn, which has to end with a null pointer. The pointers
    // lead into `texts`, so it must neither change nor go away while they are in use.
    static std::vector<char*> pointers(std::vector<std::string>& texts) {
        std::vector<char*> result;
        for (auto& text : texts) result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t pid_ = -1;
    bool stopped_ = false;
    files::OwnedDescriptor go_;
    files::OwnedDescriptor report_;
};

TEST_F(TransferItemTest, ChangesDuringTheWalkAreCaught) {
    struct Row {
        const char* label;
        void (*change)(const TransferItemScratch&);
        // The report lines that count as a pass; a line must match one of them in full.
        std::vector<std::string> accepted;
    };
    const Row rows[] = {
        {"a byte appended to the file being copied",
         [](const TransferItemScratch& s) { std::ofstream(s.path("t/big"), std::ios::app) << 'x'; },
         {"invalidContent 0", "tooLarge 0"}},
        {"a file created in the walked directory",
         [](const TransferItemScratch& s) { s.file("t/new", "n"); },
         {"invalidContent 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const TransferItemScratch tree;
        tree.directory("t");
        tree.file("t/big", "");
        // 256 << 20 is 268435456 bytes. Resizing needs no writing of data, and the size keeps the
        // copy going long enough for the child to be stopped during it.
        fs::resize_file(tree.path("t/big"), std::uintmax_t{256} << 20);
        tree.file("t/small", "s");
        ChangedWalkChild child(tree.path("t"));
        // The child's first line is the path of its own store, which is separate from this
        // process's. An empty line means that it ended early.
        const std::string store = child.line();
        ASSERT_FALSE(store.empty());
        const files::OwnedDescriptor watch(::inotify_init1(IN_CLOEXEC));
        // The watch must be in place before start(), or the creation of the copy could go unseen.
        ASSERT_GE(::inotify_add_watch(watch.get(), store.c_str(), IN_CREATE), 0);
        child.start();
        // The copy's creation, or the child's end when it never made one.
        pollfd waits[] = {{watch.get(), POLLIN, 0}, {child.reportDescriptor(), POLLIN, 0}};
        ASSERT_GT(::poll(waits, 2, -1), 0);
        // The poll also returns when only the report pipe is ready; stopping the child then would
        // come too late to test anything.
        ASSERT_NE(waits[0].revents & POLLIN, 0) << "the child ended before copying";
        // The child stands still between stop and resume, so the tree changes at a fixed point
        // after its copy was created.
        child.stop();
        row.change(tree);
        child.resume();
        const std::string report = child.line();
        EXPECT_NE(std::find(row.accepted.begin(), row.accepted.end(), report), row.accepted.end()) << report;
    }
}

struct TransferRebuildRow {
    const char* label;
    std::vector<RemoteTransferItem::Entry> entries;
    RemoteFileTreeLimits limits;
    TransferWalkResult result;
};

// Builds items straight from entries, without a walk, so combinations that no folder on disk could
// give are tested as well.
TEST_F(TransferItemTest, RebuildFromEntriesTable) {
    // One owned file serves many entries; sharing it between f and g of the same item is allowed.
    const auto five = ownedItemFile("12345");
    const auto standard = RemoteFileTreeLimits::defaultLimits();
    // Apart from the empty list, each refused row breaks one rule. A size of 4 does not match the
    // 5 bytes of the owned file. The entry g at depth 1 follows f at depth 0, which is a file and
    // cannot have children. F beside f is a duplicate, as in the walk. In the last row 1 item at
    // depth 0 fits, but 5 bytes are more than 4.
    const TransferRebuildRow rows[] = {
        {"an empty list", {}, standard, walkFailure(RemoteFileTransferError::invalidContent)},
        {"one file", {{"f", 0, TransferTestKind::file, 5, five}}, standard, walkEntries({walkedFile("f", 0, 5)})},
        {"a tree",
         {{"t", 0, TransferTestKind::directory, 0, nullptr},
          {"f", 1, TransferTestKind::file, 5, five},
          {"g", 1, TransferTestKind::file, 5, five}},
         standard,
         walkEntries({walkedDirectory("t", 0), walkedFile("f", 1, 5), walkedFile("g", 1, 5)})},
        {"a file of another size",
         {{"f", 0, TransferTestKind::file, 4, five}},
         standard,
         walkFailure(RemoteFileTransferError::invalidContent)},
        {"a file entry without a file",
         {{"f", 0, TransferTestKind::file, 0, nullptr}},
         standard,
         walkFailure(RemoteFileTransferError::invalidContent)},
        {"a directory with a file",
         {{"d", 0, TransferTestKind::directory, 0, five}},
         standard,
         walkFailure(RemoteFileTransferError::invalidContent)},
        {"an entry below a file",
         {{"f", 0, TransferTestKind::file, 5, five}, {"g", 1, TransferTestKind::file, 5, five}},
         standard,
         walkFailure(RemoteFileTransferError::invalidContent)},
        {"a duplicate name",
         {{"t", 0, TransferTestKind::directory, 0, nullptr},
          {"f", 1, TransferTestKind::file, 5, five},
          {"F", 1, TransferTestKind::file, 5, five}},
         standard,
         walkFailure(RemoteFileTransferError::invalidPath)},
        {"more bytes than allowed",
         {{"f", 0, TransferTestKind::file, 5, five}},
         RemoteFileTreeLimits::create(4, 1, 0),
         walkFailure(RemoteFileTransferError::tooLarge)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TransferWalkResult result;
        // If create throws, the lambda ends before the entries are stored, so they stay empty as
        // walkFailure expects. Without a throw the failure is empty.
        result.failure = testing::failureCaseOf<RemoteFileTransferError>([&] {
            const auto item = RemoteTransferItem::create(row.entries, row.limits);
            result.entries = describedEntries(item);
            // The item's total must equal the sum over its entries: 0 + 5 + 5 = 10 for the tree
            // row.
            std::int64_t bytes = 0;
            for (const auto& entry : item.entries()) bytes += entry.byteCount;
            EXPECT_EQ(item.byteCount(), bytes);
        });
        EXPECT_EQ(result.failure, row.result.failure);
        EXPECT_EQ(result.entries, row.result.entries);
    }
}

TEST_F(TransferItemTest, ValidateAgainstOtherLimitsTable) {
    const auto six = ownedItemFile("666666");
    const auto four = ownedItemFile("4444");
    // The item has 6 + 4 = 10 bytes, 3 entries and a greatest depth of 1.
    const auto item = RemoteTransferItem::create({{"t", 0, TransferTestKind::directory, 0, nullptr},
                                                  {"a", 1, TransferTestKind::file, 6, six},
                                                  {"b", 1, TransferTestKind::file, 4, four}},
                                                 RemoteFileTreeLimits::defaultLimits());
    struct Row {
        const char* label;
        RemoteFileTreeLimits limits;
        bool fits;
    };
    // The first row sets each limit to exactly what the item needs; each later row lowers one of
    // them by one. All three limits are therefore inclusive and checked separately.
    const Row rows[] = {
        {"exactly the item", RemoteFileTreeLimits::create(10, 3, 1), true},
        {"a byte too few", RemoteFileTreeLimits::create(9, 3, 1), false},
        {"an item too few", RemoteFileTreeLimits::create(10, 2, 1), false},
        {"a level too few", RemoteFileTreeLimits::create(10, 3, 0), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>([&] { item.validate(row.limits); });
        EXPECT_EQ(failure, row.fits ? std::nullopt : std::optional(RemoteFileTransferError::tooLarge));
    }
}

TEST_F(TransferItemTest, ASingleFileItemTakesTheFilesNameAndSize) {
    const auto file = RemoteTransferFile::create("notes.txt", ownedItemFile("abc"));
    const RemoteTransferItem item(file);
    EXPECT_EQ(describedEntries(item), (std::vector<ExpectedItemEntry>{walkedFile("notes.txt", 0, 3)}));
    // The entry points to the very same owned file, so wrapping a file in an item makes no second
    // copy.
    EXPECT_EQ(item.entries()[0].file, file.file());
    EXPECT_EQ(item.byteCount(), 3);
}

TEST_F(TransferItemTest, CreatingATransferFileTable) {
    struct Row {
        const char* label;
        std::string name;
        std::shared_ptr<OwnedFile> file;
        std::optional<RemoteFileTransferError> failure;
    };
    // The last row has a bad name and no file, and gives invalidPath: the name's failure takes
    // precedence over the missing file's.
    const Row rows[] = {
        {"a name and a file", "notes.txt", ownedItemFile("abc"), std::nullopt},
        {"a name breaking the rule", "a/b", ownedItemFile("abc"), RemoteFileTransferError::invalidPath},
        {"no file", "notes.txt", nullptr, RemoteFileTransferError::invalidContent},
        {"neither", "a/b", nullptr, RemoteFileTransferError::invalidPath},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>([&] {
            // Only the first row gets past this call, so the size of 3 is that of "abc".
            const auto file = RemoteTransferFile::create(row.name, row.file);
            EXPECT_EQ(file.byteCount(), 3) << "the value is usable";
        });
        EXPECT_EQ(failure, row.failure);
    }
}

TEST_F(TransferItemTest, ImportingATransferFileTable) {
    scratch_.file("f", "12345");
    scratch_.directory("d");
    struct Row {
        const char* label;
        fs::path url;
        std::string name;
        std::int64_t maximumBytes;
        bool cancelled;
        std::optional<RemoteFileTransferError> failure;
    };
    // The file has 5 bytes, so a limit of 5 passes and 4 is tooLarge. A negative limit is
    // invalidContent instead, being a bad argument and not a full quota. The last row would
    // succeed but for its cancellation.
    const Row rows[] = {
        {"a file within the limit", scratch_.path("f"), "f", 5, false, std::nullopt},
        {"a name breaking the rule", scratch_.path("f"), "a\\b", 5, false, RemoteFileTransferError::invalidPath},
        {"a byte over the limit", scratch_.path("f"), "f", 4, false, RemoteFileTransferError::tooLarge},
        {"a negative limit", scratch_.path("f"), "f", -1, false, RemoteFileTransferError::invalidContent},
        {"a directory", scratch_.path("d"), "d", 5, false, RemoteFileTransferError::invalidContent},
        {"a missing file", scratch_.path("missing"), "m", 5, false, RemoteFileTransferError::storageFailure},
        {"the caller gave up", scratch_.path("f"), "f", 5, true, RemoteFileTransferError::cancelled},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto failure = testing::failureCaseOf<RemoteFileTransferError>([&] {
            const auto file =
                RemoteTransferFile::importing(row.url, row.name, row.maximumBytes, [&] { return row.cancelled; });
            EXPECT_EQ(file.name(), row.name);
            EXPECT_EQ(file.byteCount(), 5);
        });
        EXPECT_EQ(failure, row.failure);
    }
}

TEST_F(TransferItemTest, WritingAndExportingCopyTheOwnedBytes) {
    const auto file = RemoteTransferFile::create("report.txt", ownedItemFile("exported"));
    awaitItemWork(writingTransferFile(file, scratch_.path("written")));
    EXPECT_EQ(itemFileBytes(scratch_.path("written")), "exported");
    // A second write to the same path must fail, since writing does not replace an existing file.
    const auto again = testing::failureCaseOf<RemoteFileTransferError>(
        [&] { awaitItemWork(writingTransferFile(file, scratch_.path("written"))); });
    EXPECT_EQ(again, RemoteFileTransferError::storageFailure);

    const auto exported = awaitItemWork(exportingTransferFile(file));
    // The last part of the exported path is the transfer file's own name, not a name made up by
    // the store.
    EXPECT_EQ(exported->url().filename(), "report.txt");
    EXPECT_EQ(itemFileBytes(exported->url()), "exported");

    // The size must be the real length of the owned file, and "exported" has 8 bytes; any other
    // number would make create refuse the entry.
    const auto item = RemoteTransferItem::create(
        {{"tree", 0, TransferTestKind::directory, 0, nullptr}, {"inner", 1, TransferTestKind::file, 8, file.file()}},
        RemoteFileTreeLimits::defaultLimits());
    const auto tree = awaitItemWork(exportingTransferItem(item));
    EXPECT_EQ(tree->url().filename(), "tree");
    // The exported item is a real folder, with each child found under its entry's name.
    EXPECT_EQ(itemFileBytes(tree->url() / "inner"), "exported");
}

// A streamed value and a value printed by GoogleTest in a failure message may take different
// routes, so both are checked. Neither may show the name or the size.
TEST(RemoteTransferValues, PrintRedacted) {
    const RemoteFileTransferReceipt receipt{"secret.txt", 7};
    // An aggregate filled in directly, so the missing file is not refused; the entry is only
    // printed.
    const RemoteTransferItem::Entry entry{"secret.txt", 0, TransferTestKind::file, 0, nullptr};
    std::ostringstream streamed;
    streamed << receipt << " " << entry;
    EXPECT_EQ(streamed.str(), "RemoteFileTransferReceipt(redacted) RemoteTransferItem.Entry(redacted)");
    EXPECT_EQ(::testing::PrintToString(receipt), "RemoteFileTransferReceipt(redacted)");
    EXPECT_EQ(::testing::PrintToString(entry), "RemoteTransferItem.Entry(redacted)");
}

// The same check for the two types that hold an owned file, which are built from a real one.
TEST_F(TransferItemTest, ItemsAndFilesPrintRedacted) {
    const auto file = RemoteTransferFile::create("secret.txt", ownedItemFile("abc"));
    const RemoteTransferItem item(file);
    std::ostringstream streamed;
    streamed << file << " " << item;
    EXPECT_EQ(streamed.str(), "RemoteTransferFile(redacted) RemoteTransferItem(redacted)");
    EXPECT_EQ(::testing::PrintToString(file), "RemoteTransferFile(redacted)");
    EXPECT_EQ(::testing::PrintToString(item), "RemoteTransferItem(redacted)");
}

TEST(RemoteTransferValues, ProgressComparesEveryField) {
    using Phase = RemoteFileTransferProgress::Phase;
    // Each unequal value below differs from this one in a single field, so a comparison that left
    // a field out would fail on its line.
    const RemoteFileTransferProgress progress{Phase::transferring, 3, 10};
    EXPECT_EQ(progress, (RemoteFileTransferProgress{Phase::transferring, 3, 10}));
    EXPECT_NE(progress, (RemoteFileTransferProgress{Phase::finalizing, 3, 10}));
    EXPECT_NE(progress, (RemoteFileTransferProgress{Phase::transferring, 4, 10}));
    EXPECT_NE(progress, (RemoteFileTransferProgress{Phase::transferring, 3, 11}));
}

TEST(RemoteFileTransferErrorMapping, MapsEveryKindOfError) {
    struct Row {
        const char* label;
        // An exception_ptr can hold any type thrown, which lets one table feed unrelated
        // exceptions to the mapping.
        std::exception_ptr error;
        RemoteFileTransferFailure expected;
    };
    // A transfer failure passes through with its remote code 9 kept. Cancellation becomes
    // `cancelled`, whether the task or the store reports it. System errors and unknown exceptions
    // both end as storageFailure, so the mapping always has an answer.
    const Row rows[] = {
        {"a transfer failure stays, code and all", std::make_exception_ptr(RemoteFileTransferFailure::remoteFailure(9)),
         RemoteFileTransferFailure::remoteFailure(9)},
        {"the task's cancellation", std::make_exception_ptr(runtime::TaskCancelled()),
         RemoteFileTransferFailure(RemoteFileTransferError::cancelled)},
        {"the store's invalidContent", std::make_exception_ptr(Failure(FileStorageError::invalidContent)),
         RemoteFileTransferFailure(RemoteFileTransferError::invalidContent)},
        {"the store's tooLarge", std::make_exception_ptr(Failure(FileStorageError::tooLarge)),
         RemoteFileTransferFailure(RemoteFileTransferError::tooLarge)},
        {"the store's cancelled", std::make_exception_ptr(Failure(FileStorageError::cancelled)),
         RemoteFileTransferFailure(RemoteFileTransferError::cancelled)},
        {"the store's storageFailure", std::make_exception_ptr(Failure(FileStorageError::storageFailure)),
         RemoteFileTransferFailure(RemoteFileTransferError::storageFailure)},
        {"a system error",
         std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
         RemoteFileTransferFailure(RemoteFileTransferError::storageFailure)},
        {"any other error", std::make_exception_ptr(std::logic_error("other")),
         RemoteFileTransferFailure(RemoteFileTransferError::storageFailure)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto mapped = remoteFileTransferFailure(row.error);
        EXPECT_EQ(mapped.code(), row.expected.code());
        // Compared as well, because the code alone would not show that the 9 of the first row was
        // lost.
        EXPECT_EQ(mapped.remoteCode(), row.expected.remoteCode());
    }
}

}  // namespace
}  // namespace vantely

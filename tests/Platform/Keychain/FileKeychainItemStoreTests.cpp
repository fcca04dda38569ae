/*
 * Tests the item store that keeps each item as a file inside a folder for its service. Most tests
 * arrange files and folders by hand, call the store, and then compare both its status and what is
 * left on disk. The later ones deal with concurrent savers: the lock file that holders of an item
 * take in turn, saves killed halfway, and the temporary files those leave behind. A temporary file
 * counts as abandoned only when nobody holds a flock on it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <system_error>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "tests/Platform/Files/FileTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::keychain {
namespace {

namespace fs = std::filesystem;

using testing::modeOf;
using testing::namesIn;
using testing::placeFile;
using testing::placeFolder;

// The members are public because the case tables reach them through a reference to this class,
// which protected access would not allow from a derived test. The paths are built from one another
// and the store from the root, so their order of declaration matters.
class FileKeychainItemStoreTest : public ::testing::Test {
public:
    testing::TemporaryDirectory directory;
    fs::path root = directory.file("keychain");
    fs::path serviceFolder = root / "com.quenvik.vantely.link.test";
    fs::path itemPath = serviceFolder / "item";
    FileKeychainItemStore store{root};
    KeychainItemName item{"com.quenvik.vantely.link.test", "item"};

    // Makes the folders an item needs but no item. The default mode is the one the store accepts;
    // passing 0755 gives a folder it must refuse.
    void placeServiceFolder(mode_t mode = 0700) {
        placeFolder(root);
        placeFolder(serviceFolder, mode);
    }
};

TEST_F(FileKeychainItemStoreTest, OnlyARegularFileOfThisUserWithMode0600IsAnItem) {
    struct Case {
        const char* label;
        std::function<void(FileKeychainItemStoreTest&)> arrange;
        KeychainStatus status;
        /// Only the superuser can give a file away.
        bool needsSuperuser = false;
    };
    // Absence at any level is itemNotFound, whereas something present but of the wrong kind,
    // owner, mode or size is corruptState. A caller can thus tell an item that was never saved
    // from one that must not be used.
    const Case cases[] = {
        {"no keychain folder", [](auto&) {}, KeychainStatus::itemNotFound},
        {"no service folder", [](auto& t) { placeFolder(t.root); }, KeychainStatus::itemNotFound},
        {"no item", [](auto& t) { t.placeServiceFolder(); }, KeychainStatus::itemNotFound},
        {"the item",
         [](auto& t) {
             t.placeServiceFolder();
             placeFile(t.itemPath, "data");
         },
         KeychainStatus::success},
        {"a file others may read",
         [](auto& t) {
             t.placeServiceFolder();
             placeFile(t.itemPath, "data", 0644);
         },
         KeychainStatus::corruptState},
        {"a read-only file",
         [](auto& t) {
             t.placeServiceFolder();
             placeFile(t.itemPath, "data", 0400);
         },
         KeychainStatus::corruptState},
        {"another user's file",
         [](auto& t) {
             t.placeServiceFolder();
             placeFile(t.itemPath, "data");
             ASSERT_EQ(::chown(t.itemPath.c_str(), 65534, 65534), 0);
         },
         KeychainStatus::corruptState, true},
        {"a symbolic link to an item",
         [](auto& t) {
             t.placeServiceFolder();
             // The link's target is itself a well-formed private file, so the refusal can come
             // only from the link.
             placeFile(t.serviceFolder / "elsewhere", "data");
             fs::create_symlink("elsewhere", t.itemPath);
         },
         KeychainStatus::corruptState},
        {"a folder",
         [](auto& t) {
             t.placeServiceFolder();
             placeFolder(t.itemPath);
         },
         KeychainStatus::corruptState},
        {"a FIFO nobody writes",
         [](auto& t) {
             t.placeServiceFolder();
             // A plain blocking open of a FIFO for reading waits until a writer appears. The store
             // has to report the wrong file type without getting stuck there.
             ASSERT_EQ(::mkfifo(t.itemPath.c_str(), 0600), 0);
         },
         KeychainStatus::corruptState},
        {"a service folder others may list",
         [](auto& t) {
             t.placeServiceFolder(0755);
             placeFile(t.itemPath, "data");
         },
         KeychainStatus::corruptState},
        {"a service folder that is a symbolic link",
         [](auto& t) {
             // The folder behind the link is private and holds a valid item, which shows that the
             // service folder itself may not be a link either.
             placeFolder(t.root);
             placeFolder(t.root / "elsewhere");
             placeFile(t.root / "elsewhere" / "item", "data");
             fs::create_symlink("elsewhere", t.serviceFolder);
         },
         KeychainStatus::corruptState},
        {"an item over the bound",
         [](auto& t) {
             t.placeServiceFolder();
             // One byte more than the 16 that the loop below allows a read to return.
             placeFile(t.itemPath, std::string(17, 'x'));
         },
         KeychainStatus::corruptState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsSuperuser && ::geteuid() != 0) continue;
        // Every case starts from nothing, while the store object stays the same. It therefore has
        // to look at the folders afresh on each read.
        fs::remove_all(root);
        c.arrange(*this);
        auto found = store.read(item, 16);
        EXPECT_EQ(found.status, c.status);
        // A refused read hands out no bytes at all, not even the part that would fit the bound.
        EXPECT_EQ(found.data, c.status == KeychainStatus::success ? bytesOf("data") : Bytes{});
    }
}

// An add reports anything already at the item's path as duplicateItem, even a dangling link. Other
// obstacles give unavailable, for adds and updates alike.
TEST_F(FileKeychainItemStoreTest, WritesThatCannotBeMadeAreUnavailableAndChangeNothing) {
    struct Case {
        const char* label;
        std::function<void(FileKeychainItemStoreTest&)> arrange;
        std::function<KeychainStatus(FileKeychainItemStoreTest&)> write;
        KeychainStatus status;
    };
    auto add = [](FileKeychainItemStoreTest& t) { return t.store.add(t.item, bytesOf("new")); };
    auto update = [](FileKeychainItemStoreTest& t) { return t.store.update(t.item, bytesOf("new")); };
    const Case cases[] = {
        {"an add over an item",
         [](auto& t) {
             t.placeServiceFolder();
             placeFile(t.itemPath, "old");
         },
         add, KeychainStatus::duplicateItem},
        {"an add over a symbolic link, which it does not follow",
         [](auto& t) {
             t.placeServiceFolder();
             // The link points at nothing, so an add that followed it would find the name free and
             // create the file "elsewhere".
             fs::create_symlink("elsewhere", t.itemPath);
         },
         add, KeychainStatus::duplicateItem},
        {"an add into a service folder others may list", [](auto& t) { t.placeServiceFolder(0755); }, add,
         KeychainStatus::unavailable},
        {"an update into a service folder others may list", [](auto& t) { t.placeServiceFolder(0755); }, update,
         KeychainStatus::unavailable},
        {"an update over a folder",
         [](auto& t) {
             t.placeServiceFolder();
             placeFolder(t.itemPath);
         },
         update, KeychainStatus::unavailable},
        {"an update where the service folder is a file",
         [](auto& t) {
             placeFolder(t.root);
             placeFile(t.serviceFolder, "old");
         },
         update, KeychainStatus::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(root);
        c.arrange(*this);
        EXPECT_EQ(c.write(*this), c.status);
        // In the cases that placed no file, an item written despite the refusal would hold "new"
        // and fail this comparison. The symlink_status call looks at the path itself, so a link is
        // not mistaken for its target.
        if (fs::is_regular_file(fs::symlink_status(itemPath))) {
            EXPECT_EQ(directory.read("keychain/com.quenvik.vantely.link.test/item"), "old");
        }
        // No temporary file is left beside the item.
        if (fs::is_directory(fs::symlink_status(serviceFolder))) {
            for (const auto& entry : fs::directory_iterator(serviceFolder)) {
                EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
            }
        }
    }
}

TEST_F(FileKeychainItemStoreTest, FoldersAreMadePrivateAndItemsReadableOnlyByTheUser) {
    // A umask that takes the owner's write permission, then none at all.
    mode_t previous = ::umask(0277);
    // Under this umask a folder asked for with 0700 comes out as 0500 and a file asked for with
    // 0600 as 0400. The store must set the modes itself to end at the values checked below.
    auto locked = store.lockItem(item).has_value();
    auto added = store.add(item, bytesOf("data"));
    ::umask(0);
    // With no umask the opposite mistake shows: any permission bit asked for beyond 0600 would
    // stay on this file.
    KeychainItemName updated{item.service(), "updated"};
    auto replaced = store.update(updated, bytesOf("data"));
    ::umask(previous);
    // The assertions wait until the umask is restored. A failing ASSERT returns at once and would
    // leave the changed umask to every later test in the process.
    ASSERT_TRUE(locked);
    ASSERT_EQ(added, KeychainStatus::success);
    ASSERT_EQ(replaced, KeychainStatus::success);
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(serviceFolder), 0700u);
    EXPECT_EQ(modeOf(serviceFolder / ".item.lock"), 0600u);
    EXPECT_EQ(modeOf(itemPath), 0600u);
    EXPECT_EQ(modeOf(serviceFolder / "updated"), 0600u);
    EXPECT_EQ(store.read(updated, 16).data, bytesOf("data"));
}

TEST_F(FileKeychainItemStoreTest, AnItemsLockIsAnExclusiveFlockOnItsLockFile) {
    auto tryLock = [&] {
        // A flock belongs to the open file description, not to the process. Opening the file anew
        // therefore competes with the store's lock even from the same thread, and closing the
        // descriptor drops a lock this probe has taken.
        int fd = ::open((serviceFolder / ".item.lock").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    };
    {
        auto lock = store.lockItem(item);
        ASSERT_TRUE(lock.has_value());
        EXPECT_FALSE(tryLock()) << "another holder is kept out";
    }
    EXPECT_TRUE(tryLock()) << "the lock is released with its value";
    EXPECT_EQ(modeOf(serviceFolder / ".item.lock"), 0600u);
    // Locking has already created the service folder and the lock file, yet the item itself must
    // still count as missing.
    EXPECT_EQ(store.read(item, 16).status, KeychainStatus::itemNotFound) << "the lock file is no item";
}

/// Runs `body` in a child process that reports each finished step with one
/// byte on a pipe; kills it once `steps` have been reported.
void killAfterSteps(int steps, const std::function<void(int report)>& body) {
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reports[0]);
        // A body that returns ends the child with a normal exit, which the signal check at the end
        // reports as a failure. Using _exit keeps the child from running the parent's test
        // teardown and exit handlers.
        body(reports[1]);
        ::_exit(0);
    }
    ::close(reports[1]);
    // The parent has closed its own write end, so a child that dies early shows up as end of file:
    // read gives 0 and the loop stops with fewer steps seen than wanted.
    int seen = 0;
    char byte = 0;
    pollfd readable{reports[0], POLLIN, 0};
    // A child that stops reporting fails the test instead of holding it.
    while (seen < steps && ::poll(&readable, 1, 60'000) == 1 && ::read(reports[0], &byte, 1) == 1) ++seen;
    ::kill(child, SIGKILL);
    int status = 0;
    // Collecting the child also guarantees that it is gone, and its file locks with it, before the
    // caller looks at the files.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(reports[0]);
    EXPECT_EQ(seen, steps);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was still saving";
}

TEST_F(FileKeychainItemStoreTest, AProcessKilledWhileSavingLeavesTheOldItemOrTheNewOne) {
    // Large items, so that most kills land inside a write.
    const Bytes first(300'000, 'a');
    // The two values differ in both length and content, so a mixture or a cut-off copy equals
    // neither.
    const Bytes second(200'000, 'b');
    ASSERT_EQ(store.add(item, first), KeychainStatus::success);
    // Each round lets one more save finish before the kill. In round 1 the child has reported
    // saving "second" and may be writing "first" when the signal lands. It may also have got
    // further by then, so either value is accepted.
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        killAfterSteps(round, [&](int report) {
            for (int i = 0;; ++i) {
                if (store.update(item, i % 2 == 0 ? second : first) != KeychainStatus::success) ::_exit(1);
                if (::write(report, "s", 1) != 1) ::_exit(1);
            }
        });
        // The bound lies well above both sizes, so a failed status here cannot be blamed on it.
        auto found = store.read(item, 1'000'000);
        ASSERT_EQ(found.status, KeychainStatus::success);
        EXPECT_TRUE(found.data == first || found.data == second) << "a torn item of " << found.data.size() << " bytes";
        // The next opening of the item under its lock clears what the kill left.
        ASSERT_TRUE(store.lockItem(item));
        // A temporary file left by the killed save would appear as an extra name.
        EXPECT_EQ(namesIn(serviceFolder), (std::set<std::string>{"item", ".item.lock"}));
    }
}

TEST_F(FileKeychainItemStoreTest, AKilledSavesLeftoversGoAtTheNextSaveOrLockButALiveSavesFileStays) {
    // Both names have the form a save of this item uses, so only the lock on the second one can
    // tell them apart.
    const std::string stale = ".item.00112233445566aa.tmp";
    const std::string live = ".item.ffeeddccbbaa9988.tmp";
    const std::set<std::string> kept = {
        ".other.00112233445566aa.tmp",  // another item's
        ".item.0011.tmp",               // not a name a save makes
        ".item.00112233445566aa.tmp.x",
    };
    for (const char* opening : {"lock", "update", "add"}) {
        SCOPED_TRACE(opening);
        fs::remove_all(root);
        placeServiceFolder();
        for (const auto& name : kept) placeFile(serviceFolder / name, "x");
        placeFile(serviceFolder / stale, std::string(64, 's'));
        placeFile(serviceFolder / live, "w");
        // This descriptor plays the part of another process that is saving. Its lock conflicts
        // with one the store tries through its own open, although both happen in this process.
        int held = ::open((serviceFolder / live).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0) << "a save still writing holds its file locked";

        std::string opened = opening;
        if (opened == "lock") {
            ASSERT_TRUE(store.lockItem(item));
        } else if (opened == "update") {
            ASSERT_EQ(store.update(item, Bytes{1}), KeychainStatus::success);
        } else if (opened == "add") {
            // The folder was rebuilt without an item, so the add succeeds. The leftovers must not
            // make it report a duplicate.
            ASSERT_EQ(store.add(item, Bytes{1}), KeychainStatus::success);
        }
        ::close(held);

        auto names = namesIn(serviceFolder);
        EXPECT_FALSE(names.contains(stale));
        EXPECT_TRUE(names.contains(live));
        for (const auto& name : kept) EXPECT_TRUE(names.contains(name)) << name;
    }
}

TEST(FileKeychainItemStoreRoot, IsTheKeychainFolderInTheUsersDataFolder) {
    files::UserEnvironment environment{.home = "/home/owner", .dataHome = "/data"};
    auto root = FileKeychainItemStore::defaultRoot(environment);
    // The data folder wins when both are set: nothing of /home/owner appears in the result.
    EXPECT_EQ(root.path(), fs::path("/data/vantely-link/keychain"));
    EXPECT_EQ(root.below, fs::path("vantely-link/keychain")) << "the program's folders are private, /data is not";
    // With neither folder known there is no place to derive, and the call throws instead of
    // returning a relative path.
    EXPECT_THROW(FileKeychainItemStore::defaultRoot({}), std::system_error);
}

}  // namespace
}  // namespace vantely::keychain

/*
 * Tests which folders a transfer store accepts as its root and which leftovers a sweep of such a
 * root deletes. Two tables drive parameterised tests: a row's callback prepares something on disk,
 * and one test body checks the outcome against the row's flag. The sweep takes its clock as a
 * callable, so an entry is aged by passing a later time, with no waiting and no change to file
 * times. The remaining tests cover links inside a store, a root open to others, and a holder
 * process that is killed between two sweeps.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "tests/VantelyFiles/TransferStorageTests.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using namespace transfer_storage_tests;

std::string storeNameFor(const char* prefix) { return prefix + UUID::random().uppercaseText(); }

/// A store folder as a process leaves it: a lease and some contents.
fs::path makeStoreFolder(const fs::path& root, const std::string& name) {
    const fs::path store = root / name;
    fs::create_directory(store);
    // Nothing locks the lease here, so the store looks like one whose process has ended; a row
    // that wants a live store locks it afterwards.
    writePatternFile(store / "lease", 0);
    writePatternFile(store / "owned", 10);
    return store;
}

// One root to try and the expected answer. The label becomes the generated test's name, so it must
// be unique in its table and hold only ASCII letters, digits or underscores.
struct RootCheckRow {
    const char* label;
    /// Turns the fresh private `root` into the root to try; nothing when the
    /// row cannot run here (the reason is printed).
    std::function<std::optional<fs::path>(const fs::path& root)> prepare;
    bool accepted;
};

class TransferStorageRootCheck : public ::testing::TestWithParam<RootCheckRow> {};

// For a refused root only the failure is checked. For an accepted one the test follows the store
// through its life: place, name, mode, held lease, and the removal of its folder when the
// reference is dropped.
TEST_P(TransferStorageRootCheck, AcceptsOnlyAPrivateFolderOfTheUser) {
    const auto& row = GetParam();
    testing::TemporaryDirectory folder;
    // A subfolder, so that a row can put a link beside it. The mode is then set outright because
    // create_directory leaves it to the umask: 022 would give 0755, which the openToOthers row
    // expects to be refused.
    fs::create_directory(folder.file("root"));
    ::chmod(folder.file("root").c_str(), 0700);
    const auto root = row.prepare(folder.file("root"));
    if (!root) GTEST_SKIP() << "changing a folder's owner needs root";
    std::shared_ptr<TransferStorage> store;
    const auto failure = testing::failureCaseOf<FileStorageError>([&] { store = TransferStorage::create(*root); });
    EXPECT_EQ(failure, row.accepted ? std::nullopt : std::optional(FileStorageError::storageFailure));
    if (!row.accepted) return;
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->directory().parent_path(), fs::absolute(*root));
    EXPECT_TRUE(store->directory().filename().string().starts_with("vantely-transfer-store-"));
    EXPECT_EQ(permissionsOf(store->directory()), 0700u);
    // The lease is held: no second open of it can take the lock.
    const files::OwnedDescriptor lease(::open((store->directory() / "lease").c_str(), O_RDWR | O_CLOEXEC));
    // On a closed descriptor flock fails as well, so the lock check below would pass without
    // showing anything.
    ASSERT_TRUE(lease.isOpen());
    // A flock lock belongs to the open file description, not to the process, so this second open
    // conflicts with the store's own lock even here. LOCK_NB makes the call fail at once; without
    // it the test would wait for a lock its own store holds.
    EXPECT_NE(::flock(lease.get(), LOCK_EX | LOCK_NB), 0);
    // Copied first, because the store is gone after the reset. The check does not wait, so the
    // folder must be deleted by the time reset returns.
    const fs::path directory = store->directory();
    store.reset();
    EXPECT_FALSE(fs::exists(directory));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TransferStorageRootCheck,
    ::testing::Values(RootCheckRow{"freshPrivateFolder", [](const fs::path& root) { return root; }, true},
                      RootCheckRow{"symbolicLink",
                                   [](const fs::path& root) {
                                       // The target is the same private folder the first row
                                       // accepts, so only the link can cause the refusal.
                                       fs::create_directory_symlink(root, root.parent_path() / "link");
                                       return root.parent_path() / "link";
                                   },
                                   false},
                      RootCheckRow{"openToOthers",
                                   [](const fs::path& root) {
                                       ::chmod(root.c_str(), 0755);
                                       return root;
                                   },
                                   false},
                      RootCheckRow{"ownedByAnotherUser",
                                   [](const fs::path& root) -> std::optional<fs::path> {
                                       if (::geteuid() != 0) return std::nullopt;
                                       if (::chown(root.c_str(), 4242, 4242) != 0) return std::nullopt;
                                       return root;
                                   },
                                   false},
                      RootCheckRow{"missing", [](const fs::path& root) { return root / "missing"; }, false}),
    [](const auto& info) { return std::string(info.param.label); });

struct SweepRow {
    const char* label;
    /// Makes one entry in `root`; returns its name.
    std::function<std::string(const fs::path& root)> make;
    /// Seconds between making it and the sweep's "now".
    std::int64_t age;
    bool removed;
};

class TransferStorageSweepEntry : public ::testing::TestWithParam<SweepRow> {};

TEST_P(TransferStorageSweepEntry, RemovesOnlyStaleUnheldStores) {
    const auto& row = GetParam();
    testing::TemporaryDirectory root;
    const std::string name = row.make(root.path());
    // Read after the entry is made, so in whole seconds the entry is at least `age` old: made at
    // 1000 with an age of 61, it is swept at 1061 or later.
    const std::int64_t now = runtime::wallSeconds() + row.age;
    TransferStorage::sweep(root.path(), [now] { return now; });
    // symlink_status looks at the entry itself; a plain exists on the path would follow a link and
    // judge its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(root.file(name))), row.removed);
}

/// A lease locked for the life of the process, as a live store's is.
files::OwnedDescriptor& lockedLeaseHolder() {
    // Static, so the descriptor outlives the row's `make`: the sweep runs only after that returns
    // and must still find the lock.
    static files::OwnedDescriptor holder;
    return holder;
}

// 61 and 59 seconds lie on either side of the age limit the sweep must keep. A row that should
// survive for another reason uses 61, so its age cannot be what saves it.
INSTANTIATE_TEST_SUITE_P(Rows, TransferStorageSweepEntry,
                         ::testing::Values(SweepRow{"unlockedStore61s",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-transfer-store-");
                                                        makeStoreFolder(root, name);
                                                        return name;
                                                    },
                                                    61, true},
                                           SweepRow{"unlockedStore59s",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-transfer-store-");
                                                        makeStoreFolder(root, name);
                                                        return name;
                                                    },
                                                    59, false},
                                           SweepRow{"lockedLease",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-transfer-store-");
                                                        const auto store = makeStoreFolder(root, name);
                                                        lockedLeaseHolder() = files::OwnedDescriptor(
                                                            ::open((store / "lease").c_str(), O_RDWR | O_CLOEXEC));
                                                        ::flock(lockedLeaseHolder().get(), LOCK_EX | LOCK_NB);
                                                        return name;
                                                    },
                                                    61, false},
                                           SweepRow{"withoutLease",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-transfer-store-");
                                                        // With no lease there is no lock to show whether the
                                                        // owner is alive, and the folder must be kept.
                                                        fs::remove(makeStoreFolder(root, name) / "lease");
                                                        return name;
                                                    },
                                                    61, false},
                                           SweepRow{"symbolicLinkNamedLikeAStore",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-transfer-store-");
                                                        // The target is a complete, unlocked store folder
                                                        // under a name without the prefix, so the link's own
                                                        // name is the only thing that looks like a store.
                                                        fs::create_directory_symlink(makeStoreFolder(root, ".target"),
                                                                                     root / name);
                                                        return name;
                                                    },
                                                    61, false},
                                           SweepRow{"plainFileNamedLikeAStore",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-transfer-store-");
                                                        writePatternFile(root / name, 10);
                                                        return name;
                                                    },
                                                    61, false},
                                           SweepRow{"hiddenEntry",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor(".vantely-transfer-store-");
                                                        makeStoreFolder(root, name);
                                                        return name;
                                                    },
                                                    61, false},
                                           SweepRow{"otherName",
                                                    [](const fs::path& root) {
                                                        // The prefix without its last two characters: a near
                                                        // match must not be enough, even with a full store
                                                        // inside.
                                                        makeStoreFolder(root, "vantely-transfer-stor");
                                                        return std::string("vantely-transfer-stor");
                                                    },
                                                    61, false},
                                           SweepRow{"nameNotUTF8",
                                                    [](const fs::path& root) {
                                                        const std::string name = "vantely-transfer-store-\xff";
                                                        makeStoreFolder(root, name);
                                                        return name;
                                                    },
                                                    61, false},
                                           SweepRow{"clipboardStore61s",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-clipboard-store-");
                                                        makeStoreFolder(root, name);
                                                        return name;
                                                    },
                                                    61, true},
                                           SweepRow{"clipboardStore59s",
                                                    [](const fs::path& root) {
                                                        const auto name = storeNameFor("vantely-clipboard-store-");
                                                        makeStoreFolder(root, name);
                                                        return name;
                                                    },
                                                    59, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(TransferStorageSweep, RemovesLinksInAStoreWithoutFollowingThem) {
    testing::TemporaryDirectory root;
    testing::TemporaryDirectory outside;
    outside.write("kept", "kept");
    const auto name = storeNameFor("vantely-transfer-store-");
    const fs::path store = makeStoreFolder(root.path(), name);
    fs::create_directory(store / "inner");
    fs::create_symlink(outside.file("kept"), store / "inner" / "file-link");
    fs::create_directory_symlink(outside.path(), store / "folder-link");
    const std::int64_t now = runtime::wallSeconds() + 61;
    TransferStorage::sweep(root.path(), [now] { return now; });
    EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
    // Both links reach this file, one directly and one through its folder, so following either
    // could have deleted it.
    EXPECT_EQ(outside.read("kept"), "kept");
}

// The store is unlocked and 61 seconds old, so in a private root it would be removed; the mode
// 0755 of the root alone must stop the sweep.
TEST(TransferStorageSweep, LeavesARootOpenToOthersAlone) {
    testing::TemporaryDirectory root;
    const auto name = storeNameFor("vantely-transfer-store-");
    makeStoreFolder(root.path(), name);
    ::chmod(root.path().c_str(), 0755);
    const std::int64_t now = runtime::wallSeconds() + 61;
    TransferStorage::sweep(root.path(), [now] { return now; });
    EXPECT_TRUE(fs::exists(root.file(name)));
}

/// The line "owned <path>" the holder prints, once it has printed it.
std::optional<fs::path> heldFileOf(const std::string& outputFile) {
    const std::string output = fileContents(outputFile);
    const auto end = output.find('\n');
    // The newline is required too, since the file may be read while the line is half written and
    // would then give a cut path.
    if (!output.starts_with("owned ") || end == std::string::npos) return std::nullopt;
    // Offset 6 is just past "owned ". For "owned /a/b" the newline stands at 10, so 10 - 6 = 4
    // characters are taken: "/a/b".
    return fs::path(output.substr(6, end - 6));
}

// Sweeps the store of a separate process twice at the same pretended time, once while it runs and
// once after it is killed, so only the holder's death can change the outcome.
TEST(TransferStorageSweep, RemovesTheStoreOfAKilledProcessOnlyOnceItIsDead) {
    testing::TemporaryDirectory cache;
    testing::TemporaryDirectory output;
    // env sets the variable and then replaces itself with the holder, so the process killed later
    // is the holder itself and not a parent of it.
    testing::BackgroundProcess holder({"/usr/bin/env", "XDG_CACHE_HOME=" + cache.path(), VANTELY_TRANSFER_STORE_HOLDER},
                                      output.file("holder.out"));
    std::optional<fs::path> held;
    ASSERT_TRUE(testing::eventually([&] { return (held = heldFileOf(output.file("holder.out"))).has_value(); }));
    const fs::path store = held->parent_path();
    const fs::path root = store.parent_path();
    EXPECT_EQ(root, fs::path(cache.path()) / "vantely-link" / "transfer");
    const std::int64_t later = runtime::wallSeconds() + 61;

    TransferStorage::sweep(root, [later] { return later; });
    EXPECT_TRUE(fs::exists(*held));

    // 137 is 128 + 9, the usual status after SIGKILL. The holder gets no chance to clean up, so
    // its folder stays behind, while the kernel closes its descriptors and so drops the lease's
    // lock.
    EXPECT_EQ(holder.crash(), 137);
    EXPECT_TRUE(fs::exists(*held));
    TransferStorage::sweep(root, [later] { return later; });
    EXPECT_FALSE(fs::exists(store));
}

}  // namespace
}  // namespace vantely

// The two cross-process locks: the intent lock around every read (shared)
// and write (exclusive), and the worker lock that marks the one running
// worker; both tried without waiting, both released by the kernel when their
// holder dies.

#include <fcntl.h>
#include <sys/file.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerOwnership.hpp"
#include "tests/VantelyLinkPlatform/Worker/AfterLoginIntentTesting.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using AfterLoginLocks = AfterLoginFolder;

// Gives an empty string for a file that does not exist yet, so callers can poll it before the
// other process has written anything.
std::string lockTestFileText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Another process holding the exclusive lock of `lock` until stopped (the
/// shell execs into sleep with the locked descriptor).
class ForeignLockHolder {
public:
    // Descriptor 9 is opened for appending, which leaves the lock file's contents alone. "held" is
    // written only after flock has succeeded, so its presence proves the lock. The last exec keeps
    // the process id and the descriptor, so ending that one process frees the lock. The paths
    // stand in single quotes and must not contain one.
    ForeignLockHolder(const fs::path& lock, const fs::path& scratch)
        : held_(scratch / "held"),
          process_({"sh", "-c",
                    "exec 9>>'" + lock.string() + "' && flock -n 9 && echo held > '" + held_.string() +
                        "' && exec sleep 600"}) {}
    bool holds() const {
        // echo ends its line with a newline, so comparing with it also rejects a file that is only
        // partly written.
        return eventually([&] { return lockTestFileText(held_) == "held\n"; });
    }
    BackgroundProcess& process() { return process_; }

private:
    // Declared before the process, whose command line is built from this path.
    fs::path held_;
    BackgroundProcess process_;
};

/// The outcome of taking the worker lock of `store`.
std::string ownershipOutcome(const AfterLoginIntentFileStore& store) {
    try {
        // The lock lasts only until the return, so "owned" means that it could be taken and is
        // free again afterwards.
        AfterLoginWorkerOwnership ownership(store);
        return "owned";
    } catch (const WorkerIntentFailure& failure) {
        return std::string(caseName(failure.code()));
    }
}

TEST_F(AfterLoginLocks, AnIntentLockHeldElsewhereMakesReadsAndWritesBusyAtOnce) {
    const auto intents = store();
    // The store must make the folder and the lock file first. Otherwise the shell would have no
    // folder to open the lock in, or would create the file with a mode of its own umask.
    intents.setEnabled(true);
    const auto before = documentText();
    ForeignLockHolder holder(folder() / "intent.lock", scratch.path());
    ASSERT_TRUE(holder.holds());

    EXPECT_EQ(outcomeOf([&] { return intents.load(); }), "busy");
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(false); }), "busy");
    EXPECT_EQ(documentText(), before);
    EXPECT_EQ(temporaryIntentFiles(folder()), std::set<std::string>{});

    // With the holder gone, the kernel drops its lock. The write then gives revision 2, so the
    // attempt that found the store busy used up no number.
    holder.process().stop();
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(false); }), "v1 r2 disabled");
}

TEST_F(AfterLoginLocks, ReadersShareTheIntentLockAndOnlyAWriterWaitsForThem) {
    const auto intents = store();
    intents.setEnabled(true);
    // Another reader, the worker polling its intent, in the middle of its read.
    const files::OwnedDescriptor reading(::open((folder() / "intent.lock").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reading.isOpen());
    // flock belongs to the open file description, so this separate open counts against the store
    // just as another process would.
    ASSERT_EQ(::flock(reading.get(), LOCK_SH | LOCK_NB), 0);

    EXPECT_EQ(outcomeOf([&] { return intents.load(); }), "v1 r1 enabled");
    // An exclusive lock cannot join a shared one, and the store does not wait for it: the write
    // returns busy at once.
    EXPECT_EQ(outcomeOf([&] { return intents.setEnabled(false); }), "busy");
}

TEST_F(AfterLoginLocks, TheWorkerLockIsNotTheIntentLock) {
    // The worker lock is held for the whole test, so a write that needed the same lock would come
    // back busy.
    const AfterLoginWorkerOwnership worker(store());
    EXPECT_EQ(outcomeOf([&] { return store().setEnabled(true); }), "v1 r1 enabled");
    EXPECT_EQ(namesIn(folder()), (std::set<std::string>{"intent-v1.json", "intent.lock", "worker.lock"}));
    EXPECT_EQ(modeOf(folder() / "worker.lock"), 0600u);
}

TEST_F(AfterLoginLocks, ASecondOwnerInTheSameProcessIsBusyUntilTheFirstGoesAway) {
    // Optional so that the first owner can be destroyed in the middle of the test.
    std::optional<AfterLoginWorkerOwnership> first(std::in_place, store());
    EXPECT_EQ(ownershipOutcome(store()), "busy");
    AfterLoginWorkerOwnership moved = std::move(*first);
    // This destroys the moved-from value, which must not release the lock that it has handed over.
    first.reset();
    EXPECT_EQ(ownershipOutcome(store()), "busy") << "the moved-to value still owns it";
    { const AfterLoginWorkerOwnership gone = std::move(moved); }
    // The inner scope above took the lock over and ended, which released it.
    EXPECT_EQ(ownershipOutcome(store()), "owned");
}

TEST_F(AfterLoginLocks, TheOwnersDescriptorIsNotInheritedByChildren) {
    const AfterLoginWorkerOwnership worker(store());
    // Without this flag, a program started by the worker would keep the descriptor open, and the
    // lock with it, even after the worker had died.
    EXPECT_NE(::fcntl(worker.descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(AfterLoginLocks, AWorkerKilledWithSIGKILLLeavesTheLockFree) {
    const auto output = fs::path(scratch.path()) / "owner.out";
    BackgroundProcess owner({VANTELY_INTENT_WRITER, "own", folder().string()}, output.string());
    // The other process reports the lock only once it has it; checking earlier could find the lock
    // still free.
    ASSERT_TRUE(eventually([&] { return lockTestFileText(output) == "owned\n"; }));
    EXPECT_EQ(ownershipOutcome(store()), "busy");
    // 137 is 128 plus 9, the number of SIGKILL. That signal cannot be handled, so no code of the
    // owner ran to release the lock.
    EXPECT_EQ(owner.crash(), 137);
    EXPECT_EQ(ownershipOutcome(store()), "owned");
}

/// The user's folders in a scratch folder: data and a private runtime folder.
class UserAfterLoginFiles : public AfterLoginFolder {
protected:
    UserAfterLoginFiles() {
        placeFolder(data());
        placeFolder(runtime());
    }
    fs::path data() const { return fs::path(scratch.path()) / "data"; }
    fs::path runtime() const { return fs::path(scratch.path()) / "run"; }
    // Both folders are given explicitly, so the store's files stay within the scratch folder and
    // the user's own are not touched.
    files::UserEnvironment environment() const {
        return {.home = scratch.path(), .dataHome = data().string(), .runtimeDirectory = runtime().string()};
    }
};

TEST_F(UserAfterLoginFiles, KeepTheIntentInTheDataFolderAndTheWorkerLockInTheRuntimeFolder) {
    const auto store = AfterLoginIntentFileStore::ofUser(environment());
    EXPECT_EQ(outcomeOf([&] { return store.setEnabled(true); }), "v1 r1 enabled");
    // Taking the lock is what makes the vantely-link folder under the runtime folder, checked
    // below.
    const AfterLoginWorkerOwnership worker(store);
    EXPECT_EQ(namesIn(data() / "vantely-link" / "AfterLogin"),
              (std::set<std::string>{"intent-v1.json", "intent.lock"}));
    EXPECT_EQ(namesIn(runtime() / "vantely-link"), std::set<std::string>{"worker.lock"});
    EXPECT_EQ(modeOf(runtime() / "vantely-link"), 0700u);
    // A store built anew from the same environment leads to the same lock file, so it meets the
    // owner above.
    EXPECT_EQ(ownershipOutcome(AfterLoginIntentFileStore::ofUser(environment())), "busy");
}

TEST_F(UserAfterLoginFiles, WithoutAPrivateRuntimeFolderTheWorkerLockIsUnavailable) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& runtime, files::UserEnvironment& environment)> arrange;
    };
    // Each row spoils either the environment or the runtime folder on disk, and each must cost the
    // worker lock alone.
    const Case cases[] = {
        {"no runtime folder set", [](const fs::path&, files::UserEnvironment& e) { e.runtimeDirectory.reset(); }},
        {"a relative runtime folder", [](const fs::path&, files::UserEnvironment& e) { e.runtimeDirectory = "run"; }},
        {"a missing runtime folder",
         [](const fs::path& r, files::UserEnvironment& e) { e.runtimeDirectory = (r / "missing").string(); }},
        {"a runtime folder open to others", [](const fs::path& r, auto&) { ASSERT_EQ(::chmod(r.c_str(), 0755), 0); }},
        {"a runtime folder through a symbolic link",
         [](const fs::path& r, files::UserEnvironment& e) {
             // The link leads to a folder that would be accepted under its own path, so following
             // it is what must be refused.
             fs::create_symlink(r, r.parent_path() / "link");
             e.runtimeDirectory = (r.parent_path() / "link").string();
         }},
        {"the program's runtime folder open to others",
         [](const fs::path& r, auto&) { placeFolder(r / "vantely-link", 0711); }},
        {"the program's runtime folder a symbolic link",
         [](const fs::path& r, auto&) {
             placeFolder(r / "elsewhere");
             fs::create_symlink("elsewhere", r / "vantely-link");
         }},
    };
    // Counts across the rows, because they share one data folder: the first row writes revision 1
    // and the seventh revision 7.
    std::uint64_t written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime folder for each row keeps the modes and links of one from reaching the
        // next.
        TemporaryDirectory scratchRuntime;
        const fs::path run = fs::path(scratchRuntime.path()) / "run";
        placeFolder(run);
        auto environment = this->environment();
        // Set to a good folder before the arrangement runs, so that a row alters only what it is
        // about.
        environment.runtimeDirectory = run.string();
        c.arrange(run, environment);
        EXPECT_EQ(ownershipOutcome(AfterLoginIntentFileStore::ofUser(environment)), "unavailable");
        EXPECT_EQ(outcomeOf([&] { return AfterLoginIntentFileStore::ofUser(environment).setEnabled(true); }),
                  "v1 r" + std::to_string(++written) + " enabled")
            << "the intent does not need the runtime folder";
    }
}

}  // namespace
}  // namespace vantely::testing

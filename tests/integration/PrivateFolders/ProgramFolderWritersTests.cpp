// Every writer of the program's folders against a planted `vantely-link`:
// a link to a folder of the user's elsewhere, a folder open to others, and
// (run as root) a folder of another user. Each writer refuses them all and
// puts nothing in the planted folder or the link's target; in the folders as
// the program makes them, each writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/IPC/ServiceLocation.hpp"
#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "PortMappingEngine/MappingCoordinatorEnvironment.hpp"
#include "VantelyAccessClient/TraversalMapping/TraversalMappingCoordinator.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "VantelyFiles/TransferStoreRoot.hpp"
#include "VantelyLinkMapping/CoordinatorEngine.hpp"
#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticsJournal.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/PrivateCacheHome.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace fs = std::filesystem;
using files::UserDirectory;

// One row of the table below, which both tests run in full. `kind` has to name the base that
// `write` really uses, because the tests work out the folder to inspect or plant from `kind`
// alone.
struct Writer {
    const char* name;
    /// The base whose `vantely-link` it writes under.
    UserDirectory kind;
    /// Writes once in the folders `environment` names; throws or reports false when refused.
    std::function<bool(const files::UserEnvironment& environment)> write;
};

// Rows of the same kind share one folder. When EachWritesInTheFoldersItMakes runs them in order,
// the first data row finds no folder there and the later data rows write beside what it left.
const Writer writers[] = {
    {"the intent store", UserDirectory::data,
     [](const files::UserEnvironment& environment) {
         AfterLoginIntentFileStore::ofUser(environment).setEnabled(true);
         return true;
     }},
    {"the worker lock", UserDirectory::runtime,
     [](const files::UserEnvironment& environment) {
         // Only an open handle counts as a lock taken. The handle is a temporary, so it is gone
         // again when the lambda returns.
         return AfterLoginIntentFileStore::ofUser(environment).takeWorkerLock().isOpen();
     }},
    {"the diagnostics journal", UserDirectory::state,
     [](const files::UserEnvironment& environment) {
         const auto journal = LinkDiagnosticsJournal::create(
             LinkDiagnosticsJournal::Role::worker, files::userDirectory(UserDirectory::state, environment) / "logs");
         journal->recordWorker(AfterLoginWorkerSnapshot{});
         // The failure is read from a flag and not from an exception, so the flush is awaited
         // first; otherwise hasFailed() could be asked before the entry above was dealt with.
         awaitOn(traversalExecutor(), journal->flush());
         return !journal->hasFailed();
     }},
    {"the keychain", UserDirectory::data,
     [](const files::UserEnvironment& environment) {
         keychain::FileKeychainItemStore store(keychain::FileKeychainItemStore::defaultRoot(environment));
         // A refusal comes back as a status here, so anything but success becomes false.
         return store.add(keychain::KeychainItemName("com.quenvik.vantely.link.test", "item"), bytesOf("secret")) ==
                keychain::KeychainStatus::success;
     }},
    {"the mapping service's journal", UserDirectory::data,
     [](const files::UserEnvironment& environment) {
         // Opening the engine is the whole attempt: no mapping is asked for. As the lambda ends in
         // `true`, a refusal has to come out of these calls as an exception.
         auto engine = runToEnd(CoordinatorEngine::openForRole(MappingClientRole::worker, environment));
         runToEnd(engine->stop());
         return true;
     }},
    {"the traversal mapping journal", UserDirectory::data,
     [](const files::UserEnvironment& environment) {
         auto coordinator = awaitOn(traversalExecutor(), makeTraversalMappingCoordinator(
                                                             environment, "com.quenvik.vantely.link", {"vantely-link"},
                                                             MappingCoordinatorEnvironment::live()));
         awaitOn(traversalExecutor(), coordinator->stop());
         return true;
     }},
    {"the transport test settings", UserDirectory::data,
     [](const files::UserEnvironment& environment) {
         TransportTestSettings::live(environment).save(TransportTestPolicy::defaultPolicy());
         return true;
     }},
    {"a local service's socket folder", UserDirectory::runtime,
     [](const files::UserEnvironment& environment) {
         // The returned location is dropped, since only the call's effect on the folder matters. A
         // refusal must throw to be noticed.
         ipc::serviceLocation("probe", environment);
         return true;
     }},
    {"the transfer store", UserDirectory::cache,
     [](const files::UserEnvironment&) {
         // The store places itself by the process's own environment, whose
         // cache folder is this executable's (PrivateCacheHome.hpp).
         return TransferStorage::create(transfer_store::processRoot()) != nullptr;
     }},
};

// `plant` runs once the program folder has been removed but while its base still exists, because
// fs::create_directory makes a single level only.
struct Planting {
    const char* name;
    /// Puts something at `program` (the writer's `vantely-link`); returns the
    /// folder that must stay empty.
    std::function<fs::path(const fs::path& program, const fs::path& scratch)> plant;
    bool needsRoot = false;
};

// Each planting is wrong in one respect only, so a refusal can be traced to one check: the link's
// target is the user's own and 0700, the 0755 folder has the right owner, and the other user's
// folder has mode 0700. Modes are set explicitly after creation because the umask would otherwise
// decide them.
const Planting plantings[] = {
    {"a link to a folder of the user's",
     [](const fs::path& program, const fs::path& scratch) {
         const auto target = scratch / "elsewhere";
         fs::create_directory(target);
         fs::permissions(target, fs::perms(0700));
         fs::create_directory_symlink(target, program);
         // The target is returned, not the link, so the emptiness check looks where a writer that
         // followed the link would have written.
         return target;
     }},
    {"a folder of mode 0755",
     [](const fs::path& program, const fs::path&) {
         fs::create_directory(program);
         fs::permissions(program, fs::perms(0755));
         return program;
     }},
    {"a folder of another user",
     [](const fs::path& program, const fs::path&) {
         fs::create_directory(program);
         fs::permissions(program, fs::perms(0700));
         // Giving a folder away takes root, hence `needsRoot`. Root is not held back by mode bits
         // either, so only a writer's own look at the owner can make it refuse.
         EXPECT_EQ(::chown(program.c_str(), 4242, 4242), 0);
         return program;
     },
     true},
};

/// A user's scratch folders, each base private, with nothing of the program's yet.
class ProgramFolderWriters : public ::testing::Test {
protected:
    // There is no cache folder here, since the transfer store uses the process's own. The bases
    // are 0700 so that they give a writer no cause to refuse; what is tested is the folder beneath
    // them.
    ProgramFolderWriters() {
        for (const auto* folder : {"data", "state", "run"}) {
            fs::create_directory(root() / folder);
            fs::permissions(root() / folder, fs::perms(0700));
        }
    }

    fs::path root() const { return scratch_.path(); }

    files::UserEnvironment environment() const {
        // The cache entry repeats the process's XDG_CACHE_HOME so that files::userDirectory()
        // gives the tests the same base the transfer store finds without being handed
        // `environment`.
        return {.home = root().string(),
                .dataHome = (root() / "data").string(),
                .stateHome = (root() / "state").string(),
                .cacheHome = std::getenv("XDG_CACHE_HOME"),
                .runtimeDirectory = (root() / "run").string()};
    }

    /// Whether `writer` reports a write.
    bool writes(const Writer& writer) const {
        // Folds both kinds of refusal, a false result and an exception, into false. An unrelated
        // failure would look the same, which is why the first test shows that these very calls
        // succeed in good folders.
        try {
            return writer.write(environment());
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    TemporaryDirectory scratch_;
};

TEST_F(ProgramFolderWriters, EachWritesInTheFoldersItMakes) {
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.name);
        EXPECT_TRUE(writes(writer));
        const auto program = files::userDirectory(writer.kind, environment()).path();
        // The comparison is exact: 0750 fails, and so does 0700 with a setgid bit added.
        EXPECT_EQ(fs::status(program).permissions(), fs::perms(0700));
        EXPECT_FALSE(fs::is_empty(program));
    }
}

// Tries every pair of planting and writer from a clean start: 3 plantings by 9 writers make 27
// pairs as root, and 18 otherwise because the third planting is skipped.
TEST_F(ProgramFolderWriters, EachRefusesAPlantedProgramFolderAndWritesNothingThere) {
    for (const auto& planting : plantings) {
        if (planting.needsRoot && ::geteuid() != 0) continue;
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + ", " + planting.name);
            // A new scratch folder for each pair keeps a file that one writer wrongly left in a
            // link's target from failing the pairs after it.
            const TemporaryDirectory scratch;
            const auto program = files::userDirectory(writer.kind, environment()).path();
            // The cache folder outlives a single test, so an earlier one may have left its program
            // folder there, and creating the link over an existing path would throw. An absent
            // path is no error for remove_all.
            fs::remove_all(program);
            const auto untouched = planting.plant(program, scratch.path());
            EXPECT_FALSE(writes(writer));
            EXPECT_TRUE(fs::is_empty(untouched)) << "something was written into " << untouched;
            // remove_all does not follow a symbolic link: it takes away the link and leaves the
            // target to `scratch`. Without this step the last planting would stay in the cache
            // folder that the whole process shares.
            fs::remove_all(program);
        }
    }
}

}  // namespace
}  // namespace vantely::testing

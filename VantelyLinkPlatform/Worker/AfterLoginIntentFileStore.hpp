#pragma once

#include <filesystem>
#include <variant>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntent.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginIntentStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentDocument.hpp"

// The after-login intent on disk, shared by the application (which writes it
// when the user enables or pauses persistent access) and the worker (which
// reads it): "intent-v1.json" beside its lock file "intent.lock", whose
// lock is taken around every read (shared) and write (exclusive), and the
// worker's ownership lock "worker.lock". A plain value holding no state: the
// file locks are its only synchronisation, across threads and processes
// alike, and every lock is tried without waiting. Operations are synchronous and may
// run on any thread; they fail with WorkerIntentFailure (see
// AfterLoginPrivateFiles.hpp and AfterLoginIntentDocument.hpp), except that a
// folder that cannot be made throws its std::system_error unchanged.
//
// The user's store keeps the intent in $XDG_DATA_HOME/vantely-link/AfterLogin/
// and the worker lock in $XDG_RUNTIME_DIR/vantely-link/: one worker per user
// and machine, even when the home is shared between machines. A store made
// with one folder keeps all three files there.

namespace vantely {

class AfterLoginIntentFileStore {
public:
    /// The user's, placed by `environment` (the live one is
    /// files::UserEnvironment::ofProcess()). The folders are found when used:
    /// without a data folder (no home) the intent operations throw
    /// files::userDirectory's error; without a runtime folder the worker lock
    /// is `unavailable`.
    static AfterLoginIntentFileStore ofUser(files::UserEnvironment environment,
                                            AfterLoginIntentFileCalls calls = AfterLoginIntentFileCalls::live());
    /// Everything in `folder`, opened as openAfterLoginFolder opens it.
    static AfterLoginIntentFileStore inFolder(files::PrivateDirectory folder,
                                              AfterLoginIntentFileCalls calls = AfterLoginIntentFileCalls::live());
    /// Everything in the folder at `path`, which the store owns; the folder
    /// holding it is taken as it is.
    static AfterLoginIntentFileStore inFolder(const std::filesystem::path& path,
                                              AfterLoginIntentFileCalls calls = AfterLoginIntentFileCalls::live());

    /// The current intent, read under the intent lock shared with other
    /// readers (a writer's makes it `busy`); AfterLoginIntent::unset()
    /// when none was written (which makes only the folder and the lock file).
    AfterLoginIntent load() const;
    /// Writes the next revision with `enabled` under the intent lock and
    /// returns it. A document that cannot be read fails as reading it does
    /// and stays as it is; the largest revision cannot be advanced
    /// (`corruptState`, nothing written).
    AfterLoginIntent setEnabled(bool enabled) const;
    /// The closures through which the worker and its client see a copy of this store.
    AfterLoginIntentStore intentStore() const;

    /// Opens "worker.lock" (made when missing) and takes its exclusive lock
    /// without waiting: `busy` while another process holds it.
    files::OwnedDescriptor takeWorkerLock() const;

private:
    struct SingleFolder {
        files::PrivateDirectory folder;
    };
    using Placement = std::variant<SingleFolder, files::UserEnvironment>;

    AfterLoginIntentFileStore(Placement placement, AfterLoginIntentFileCalls calls);

    files::OwnedDescriptor openIntentFolder() const;
    files::OwnedDescriptor openWorkerLockFolder() const;

    Placement placement_;
    AfterLoginIntentFileCalls calls_;
};

}  // namespace vantely

/*
 * Places the intent and its locks in folders and runs each operation under the right lock. An
 * operation opens its folder anew, takes the lock file in it, then calls the document functions on
 * that same open folder. The placement variant decides where: one folder for everything, or the
 * user's data folder for the intent and the runtime folder for the worker lock.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"

#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginPrivateFiles.hpp"

namespace vantely {
namespace {

// The lock needs a file of its own: a replacement renames a new document into place, and a lock on
// the document would stay with the old file and not keep out whoever opens the new one.
constexpr const char* afterLoginIntentLockName = "intent.lock";
constexpr const char* afterLoginWorkerLockName = "worker.lock";
constexpr const char* afterLoginIntentFolder = "AfterLogin";

}  // namespace

AfterLoginIntentFileStore::AfterLoginIntentFileStore(Placement placement, AfterLoginIntentFileCalls calls)
    : placement_(std::move(placement)), calls_(std::move(calls)) {}

AfterLoginIntentFileStore AfterLoginIntentFileStore::ofUser(files::UserEnvironment environment,
                                                            AfterLoginIntentFileCalls calls) {
    return AfterLoginIntentFileStore(std::move(environment), std::move(calls));
}

AfterLoginIntentFileStore AfterLoginIntentFileStore::inFolder(files::PrivateDirectory folder,
                                                              AfterLoginIntentFileCalls calls) {
    return AfterLoginIntentFileStore(SingleFolder{std::move(folder)}, std::move(calls));
}

AfterLoginIntentFileStore AfterLoginIntentFileStore::inFolder(const std::filesystem::path& path,
                                                              AfterLoginIntentFileCalls calls) {
    return inFolder(files::PrivateDirectory::ownedAt(path), std::move(calls));
}

files::OwnedDescriptor AfterLoginIntentFileStore::openIntentFolder() const {
    if (const auto* single = std::get_if<SingleFolder>(&placement_)) return openAfterLoginFolder(single->folder);
    const auto& environment = std::get<files::UserEnvironment>(placement_);
    return openAfterLoginFolder(files::userDirectory(files::UserDirectory::data, environment) / afterLoginIntentFolder);
}

files::OwnedDescriptor AfterLoginIntentFileStore::openWorkerLockFolder() const {
    if (const auto* single = std::get_if<SingleFolder>(&placement_)) return openAfterLoginFolder(single->folder);
    files::PrivateDirectory runtime;
    try {
        // Finding the runtime folder can itself fail, and here that becomes `unavailable`; the
        // data folder's lookup in openIntentFolder lets its error through.
        runtime = files::userDirectory(files::UserDirectory::runtime, std::get<files::UserEnvironment>(placement_));
    } catch (const std::system_error&) {
        throw WorkerIntentFailure(WorkerIntentError::unavailable);
    }
    return openAfterLoginRuntimeFolder(runtime);
}

AfterLoginIntent AfterLoginIntentFileStore::load() const {
    const files::OwnedDescriptor folder = openIntentFolder();
    // Declared after the folder, so closed before it. Shared: the worker's
    // read and the application's never turn each other away.
    const files::OwnedDescriptor lock =
        takeAfterLoginLock(folder.get(), afterLoginIntentLockName, AfterLoginLockKind::shared);
    return readAfterLoginIntent(folder.get());
}

AfterLoginIntent AfterLoginIntentFileStore::setEnabled(bool enabled) const {
    const files::OwnedDescriptor folder = openIntentFolder();
    // One exclusive lock covers both the read and the replacement. Without it two writers could
    // both read revision 4 and both write revision 5, losing one of the changes.
    const files::OwnedDescriptor lock = takeAfterLoginLock(folder.get(), afterLoginIntentLockName);
    const AfterLoginIntent current = readAfterLoginIntent(folder.get());
    // Adding 1 to the largest unsigned value would wrap to 0, and the newest intent would then
    // look older than what a worker has already applied.
    if (current.revision == std::numeric_limits<std::uint64_t>::max())
        throw WorkerIntentFailure(WorkerIntentError::corruptState);
    const AfterLoginIntent next = AfterLoginIntent::at(current.revision + 1, enabled);
    replaceAfterLoginIntent(folder.get(), next, calls_);
    return next;
}

AfterLoginIntentStore AfterLoginIntentFileStore::intentStore() const {
    // Each closure holds its own copy of the store, so both stay usable after this object is gone.
    return {[store = *this] { return store.load(); },
            [store = *this](bool enabled) { return store.setEnabled(enabled); }};
}

files::OwnedDescriptor AfterLoginIntentFileStore::takeWorkerLock() const {
    const files::OwnedDescriptor folder = openWorkerLockFolder();
    // The folder closes on return, but the lock belongs to the returned descriptor and lasts as
    // long as the caller keeps that open.
    return takeAfterLoginLock(folder.get(), afterLoginWorkerLockName);
}

}  // namespace vantely

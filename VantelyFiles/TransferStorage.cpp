/*
 * Creates, shares and removes the folder that holds transferred files. Creation checks the root,
 * makes a uniquely named folder, locks a lease inside it and only then queues a sweep of the root.
 * The held lock marks the store as in use, so it has to last as long as the store object. Lookups
 * go through one process-wide store, while removals by path are queued on the reclaimer.
 */
#include "VantelyFiles/TransferStorage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "Platform/Core/UUID.hpp"
#include "VantelyFiles/FileStorageError.hpp"
#include "VantelyFiles/TransferStoreQueues.hpp"
#include "VantelyFiles/TransferStoreRemoval.hpp"
#include "VantelyFiles/TransferStoreRoot.hpp"

namespace vantely {
namespace {

namespace fs = std::filesystem;

constexpr const char* storePrefix = "vantely-transfer-store-";
constexpr const char* leaseName = "lease";
constexpr mode_t storeMode = 0700;
constexpr mode_t leaseMode = 0600;

/// The lease, created and locked, or a closed descriptor.
files::OwnedDescriptor lockNewLease(int rootFolder, const std::string& storeName) {
    // The lease is opened relative to this descriptor, so it lands in the folder opened here even
    // if the path is changed meanwhile.
    files::OwnedDescriptor store(::openat(rootFolder, storeName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!store.isOpen()) return {};
    files::OwnedDescriptor lease(
        ::openat(store.get(), leaseName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, leaseMode));
    // A lock held elsewhere counts as failure at once instead of blocking. The lock belongs to the
    // open descriptor, so returning it hands the lock to the caller.
    if (!lease.isOpen() || ::flock(lease.get(), LOCK_EX | LOCK_NB) != 0) return {};
    return lease;
}

struct SharedStore {
    std::shared_ptr<TransferStorage> store;
    std::exception_ptr error;
};

// Catches the error and returns it as a value, because a static whose initializer throws would be
// initialized again on the next call.
SharedStore makeSharedStore() {
    try {
        fs::path root;
        try {
            root = transfer_store::processRoot();
        } catch (const std::system_error&) {
            throw Failure(FileStorageError::storageFailure);
        }
        return {TransferStorage::create(root), nullptr};
    } catch (...) {
        return {nullptr, std::current_exception()};
    }
}

/// The process's store, or nothing when it could not be made.
std::shared_ptr<TransferStorage> sharedIfAvailable() {
    try {
        return TransferStorage::shared();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

TransferStorage::TransferStorage(fs::path directory, files::OwnedDescriptor lockDescriptor)
    : directory_(std::move(directory)), lockDescriptor_(std::move(lockDescriptor)) {}

// The body runs before the members are destroyed, so the lease stays locked until the folder has
// been removed.
TransferStorage::~TransferStorage() { transfer_store::removePath(directory_); }

std::shared_ptr<TransferStorage> TransferStorage::create(const fs::path& root) {
    const files::OwnedDescriptor rootFolder = transfer_store::openPrivateRoot(root);
    if (!rootFolder.isOpen()) throw Failure(FileStorageError::storageFailure);
    const std::string name = storePrefix + UUID::random().uppercaseText();
    // The mode is set again by name: the umask may have taken bits away.
    if (::mkdirat(rootFolder.get(), name.c_str(), storeMode) != 0)
        throw std::system_error(errno, std::generic_category(), "make the transfer store");
    if (::fchmodat(rootFolder.get(), name.c_str(), storeMode, 0) != 0) {
        // Saved first because the clean-up makes system calls that may overwrite errno.
        const int error = errno;
        transfer_store::removeEntry(rootFolder.get(), name.c_str());
        throw std::system_error(error, std::generic_category(), "make the transfer store");
    }
    files::OwnedDescriptor lease = lockNewLease(rootFolder.get(), name);
    if (!lease.isOpen()) {
        transfer_store::removeEntry(rootFolder.get(), name.c_str());
        throw Failure(FileStorageError::storageFailure);
    }
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<TransferStorage> store(new TransferStorage(fs::absolute(root) / name, std::move(lease)));
    // The root is captured by value because the sweep may run after this call has returned. The
    // new lease is already locked, so the sweep cannot take it.
    transfer_store::runOnSweeper([root] { sweep(root); });
    return store;
}

std::shared_ptr<TransferStorage> TransferStorage::shared() {
    static const SharedStore result = makeSharedStore();
    if (result.error) std::rethrow_exception(result.error);
    return result.store;
}

void TransferStorage::reclaim(const fs::path& url) {
    transfer_store::runOnReclaimer([url] { transfer_store::removePath(url); });
}

bool TransferStorage::contains(const fs::path& url) {
    // Asking for the store makes it on first use, so even this query may create the folder.
    const auto store = sharedIfAvailable();
    if (!store || !url.is_absolute()) return false;
    // The trailing slash keeps a sibling out: "/c/s/" is no prefix of "/c/s2/f". Dots are resolved
    // in the text alone, so "/c/s/../x" becomes "/c/x" and is outside.
    const std::string inside = (store->directory_.lexically_normal() / "").native();
    fs::path standardized = url.lexically_normal();
    // "<store>/" names the store folder itself, which is not inside.
    if (!standardized.has_filename()) standardized = standardized.parent_path();
    return standardized.native().starts_with(inside);
}

files::OwnedDescriptor TransferStorage::openRegularFile(const fs::path& url) {
    if (!url.is_absolute()) throw Failure(FileStorageError::invalidContent);
    files::OwnedDescriptor file(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.isOpen()) throw Failure(FileStorageError::storageFailure);
    struct stat status {};
    // Checks the open descriptor rather than the path, so the answer is about the very file that
    // is returned.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) throw Failure(FileStorageError::invalidContent);
    return file;
}

}  // namespace vantely

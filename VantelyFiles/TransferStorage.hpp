#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/WallClock.hpp"

namespace vantely {

/// The process's private store of transferred files: one folder
/// "vantely-transfer-store-<UUID>" (0700) under a private root, holding a
/// "lease" file that stays exclusively flock'ed while the store lives, the
/// owned files (0600) and the export containers (0700). A process that dies
/// drops its lock, so a later sweep of the root (by any process) removes its
/// store once it is more than 60 seconds old.
///
/// The process's store lives under $XDG_CACHE_HOME/vantely-link/transfer
/// (default ~/.cache/...): /tmp is shared with other users, who could plant
/// names there for the sweep to follow, and the runtime folder is too small.
///
/// Removals never run on the caller's thread: they go, in order, to one
/// serial queue (the reclaimer); the sweep after store creation runs on a
/// second one (the sweeper). Neither the paths nor the names of files reach
/// a log or an exception message.
///
/// Failures: Failure<FileStorageError>, or std::system_error where the
/// system refused to make a folder.
class TransferStorage {
public:
    /// Reads the wall clock, in whole seconds since 1970; the sweep's "now".
    using WallClock = std::function<std::int64_t()>;

    /// Makes a store under `root`, which must be a folder (not a link) of
    /// the effective user with no permission for the group or others
    /// (else storageFailure). Making the store folder fails with the
    /// system's error; making or locking the lease with storageFailure, and
    /// the store folder is removed again. Queues one sweep of `root`.
    static std::shared_ptr<TransferStorage> create(const std::filesystem::path& root);

    /// The process's store, made on first use, thread-safely, and kept for
    /// the life of the process; when making it failed, that same error is
    /// thrown on every call, never retried.
    static std::shared_ptr<TransferStorage> shared();

    /// Waits until every removal queued before the call has run and one
    /// sweep of the process's root has ended, or until `within` has passed,
    /// whichever comes first; the work carries on after a time-out. Returns
    /// at once when the process's store could not be made, and when the
    /// calling task is cancelled. Never throws.
    static runtime::asio::awaitable<void> settle(std::chrono::nanoseconds within);

    /// Removes the stores directly under `root` (and folders named
    /// "vantely-clipboard-store-<...>") that no process holds: a folder, not a
    /// link, created more than 60 seconds before `now`, whose "lease" this
    /// call could lock. Hidden entries, entries without a lease and entries
    /// whose names are not UTF-8 are kept; failures are ignored.
    static void sweep(const std::filesystem::path& root, const WallClock& now = runtime::wallSeconds);

    /// Queues the removal of the file or tree at `url` (links inside are
    /// removed, never followed) and returns at once; a failure is ignored.
    static void reclaim(const std::filesystem::path& url);

    /// Whether `url` lies strictly inside the process's store folder (the
    /// folder itself is not inside); false when there is no store.
    static bool contains(const std::filesystem::path& url);

    /// Opens the regular file at `url` for reading, without following a
    /// link at its last step and without blocking on a FIFO. A relative
    /// path: invalidContent; cannot be opened: storageFailure; not a
    /// regular file: invalidContent.
    static files::OwnedDescriptor openRegularFile(const std::filesystem::path& url);

    /// Removes the store folder with all it holds, then releases the lease.
    ~TransferStorage();
    TransferStorage(const TransferStorage&) = delete;
    TransferStorage& operator=(const TransferStorage&) = delete;

    /// The store folder (absolute).
    const std::filesystem::path& directory() const { return directory_; }

private:
    TransferStorage(std::filesystem::path directory, files::OwnedDescriptor lockDescriptor);

    std::filesystem::path directory_;
    files::OwnedDescriptor lockDescriptor_;
};

}  // namespace vantely

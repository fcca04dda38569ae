/*
 * Walks a file or directory tree depth first through open descriptors and gathers its entries in
 * the order they are met. walkedItem opens the root and hands it to a TransferTreeWalker, whose
 * visit sends a file to be imported and a directory to be listed; each child comes back to visit
 * one level deeper. The manifest is asked to admit an object before its contents are read. The
 * first refusal throws and ends the whole walk.
 */
#include "VantelyFiles/TransferTreeWalk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <vector>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteTransferManifest.hpp"
#include "VantelyFiles/TransferTreeListing.hpp"

namespace vantely::transfer_tree {
namespace {

using WalkedKind = RemoteTransferItem::Kind;

// Non-blocking so a FIFO that slipped in between fstatat and openat cannot
// hang the walk; never following a link at the last step.
constexpr int walkOpenFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void refuseWalk(RemoteFileTransferError code) { throw RemoteFileTransferFailure(code); }

bool sameWalkedTimes(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

/// What must hold still while an object is read: entries added, removed or
/// renamed in a directory, and writes to a file, all move one of these.
bool unchangedWhileWalked(const struct stat& before, const struct stat& after) {
    // Putting a modification time back still moves the status-change time, so both are compared.
    return before.st_size == after.st_size && sameWalkedTimes(before.st_mtim, after.st_mtim) &&
           sameWalkedTimes(before.st_ctim, after.st_ctim);
}

struct stat walkedStatusOf(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_size < 0) refuseWalk(RemoteFileTransferError::storageFailure);
    return status;
}

class TransferTreeWalker {
public:
    TransferTreeWalker(const RemoteFileTreeLimits& limits, const runtime::CancellationToken& task)
        : manifest_(limits), task_(task) {}

    // The status is taken before and after the object is read. For a directory the second look
    // comes after its whole subtree, so an entry added while a grandchild is being copied still
    // fails the walk.
    void visit(int descriptor, const std::string& name, std::int64_t depth) {
        if (task_.isCancelled()) refuseWalk(RemoteFileTransferError::cancelled);
        const struct stat before = walkedStatusOf(descriptor);
        if (S_ISREG(before.st_mode)) {
            visitFile(descriptor, name, depth, before.st_size);
        } else if (S_ISDIR(before.st_mode)) {
            visitDirectory(descriptor, name, depth);
        } else {
            refuseWalk(RemoteFileTransferError::unsupportedFileKind);
        }
        if (!unchangedWhileWalked(before, walkedStatusOf(descriptor)))
            refuseWalk(RemoteFileTransferError::invalidContent);
    }

    std::vector<RemoteTransferItem::Entry> takeEntries() { return std::move(entries_); }

private:
    void visitFile(int descriptor, const std::string& name, std::int64_t depth, std::int64_t size) {
        // Admission comes before the import, so if it throws, none of this file has been copied.
        manifest_.admit(name, depth, WalkedKind::file, size);
        // Bounded by the size just read: a file that grows meanwhile fails.
        auto file = OwnedFile::importing(descriptor, size, {}, task_);
        entries_.push_back({name, depth, WalkedKind::file, size, std::move(file)});
    }

    void visitDirectory(int descriptor, const std::string& name, std::int64_t depth) {
        manifest_.admit(name, depth, WalkedKind::directory, 0);
        // The directory goes in ahead of its children, and depth alone records the nesting: a
        // holding b (which holds c) and d gives a 0, b 1, c 2, d 1.
        entries_.push_back({name, depth, WalkedKind::directory, 0, nullptr});
        // Only the room left is passed on: with a maximum of 10 and a count of 3, a directory with
        // an eighth name is refused.
        const auto names = listNames(descriptor, manifest_.limits().maximumItems() - manifest_.itemCount(), task_);
        for (const auto& child : names) visitChild(descriptor, child, depth + 1);
    }

    void visitChild(int directory, const std::string& name, std::int64_t depth) {
        struct stat status {};
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            refuseWalk(RemoteFileTransferError::storageFailure);
        }
        // Looking at the kind by name first avoids opening a device or FIFO; visit checks it again
        // on the descriptor, since the name may have changed hands in between.
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            refuseWalk(RemoteFileTransferError::unsupportedFileKind);
        files::OwnedDescriptor child(::openat(directory, name.c_str(), walkOpenFlags));
        if (!child.isOpen()) refuseWalk(RemoteFileTransferError::storageFailure);
        // The child's descriptor stays open until its subtree is done, so open descriptors grow
        // with depth, not with the number of entries.
        visit(child.get(), name, depth);
    }

    RemoteTransferManifest manifest_;
    // A reference: the token must outlive the walker.
    const runtime::CancellationToken& task_;
    std::vector<RemoteTransferItem::Entry> entries_;
};

}  // namespace

RemoteTransferItem walkedItem(const std::filesystem::path& url, const std::string& name,
                              const RemoteFileTreeLimits& limits, const runtime::CancellationToken& task) {
    if (!url.is_absolute() || !RemoteFilePath::isValidComponent(name)) refuseWalk(RemoteFileTransferError::invalidPath);
    files::OwnedDescriptor root(::open(url.c_str(), walkOpenFlags));
    if (!root.isOpen()) refuseWalk(RemoteFileTransferError::storageFailure);
    try {
        // Declared inside the try, so a failure destroys the walker and the entries it gathered
        // before the handler converts the exception.
        TransferTreeWalker walk(limits, task);
        walk.visit(root.get(), name, 0);
        return RemoteTransferItem::create(walk.takeEntries(), limits);
    } catch (...) {
        throw remoteFileTransferFailure(std::current_exception());
    }
}

}  // namespace vantely::transfer_tree

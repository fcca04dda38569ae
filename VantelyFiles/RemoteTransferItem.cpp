/*
 * Turns a list of entries into a checked tree. The list passes entry by entry through a fresh
 * manifest, which applies the tree rules and adds up the bytes, and each entry is also matched
 * against the file it carries. The single-file constructor goes round the manifest, and a finished
 * item can later be measured against other limits.
 */
#include "VantelyFiles/RemoteTransferItem.hpp"

#include <algorithm>
#include <ostream>

#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"
#include "VantelyFiles/RemoteTransferFile.hpp"
#include "VantelyFiles/RemoteTransferManifest.hpp"

namespace vantely {
namespace {

/// A file entry carries the file of its size, a directory none.
bool carriesItsFile(const RemoteTransferItem::Entry& entry) {
    if (entry.kind == RemoteTransferItem::Kind::directory) return entry.file == nullptr;
    return entry.file != nullptr && entry.file->byteCount() == entry.byteCount;
}

}  // namespace

// The entry and the total take their size from the same file, so the two agree.
RemoteTransferItem::RemoteTransferItem(const RemoteTransferFile& file)
    : entries_{Entry{file.name(), 0, Kind::file, file.byteCount(), file.file()}}, byteCount_(file.byteCount()) {}

RemoteTransferItem RemoteTransferItem::create(std::vector<Entry> entries, const RemoteFileTreeLimits& limits) {
    if (entries.empty()) throw RemoteFileTransferFailure(RemoteFileTransferError::invalidContent);
    RemoteTransferManifest manifest(limits);
    for (const auto& entry : entries) {
        // Admission comes first, so an entry that breaks both a tree rule and the file rule fails
        // with the manifest's error.
        manifest.admit(entry.name, entry.depth, entry.kind, entry.byteCount);
        if (!carriesItsFile(entry)) throw RemoteFileTransferFailure(RemoteFileTransferError::invalidContent);
    }
    return RemoteTransferItem(std::move(entries), manifest.byteCount());
}

void RemoteTransferItem::validate(const RemoteFileTreeLimits& limits) const {
    // Limits are inclusive: with a maximum depth of 3, an entry at depth 3 passes and one at depth
    // 4 fails.
    const bool tooDeep = std::any_of(entries_.begin(), entries_.end(),
                                     [&](const Entry& entry) { return entry.depth > limits.maximumDepth(); });
    if (limits.maximumBytes() < byteCount_ || limits.maximumItems() < static_cast<std::int64_t>(entries_.size()) ||
        tooDeep) {
        throw RemoteFileTransferFailure(RemoteFileTransferError::tooLarge);
    }
}

std::ostream& operator<<(std::ostream& out, const RemoteTransferItem&) { return out << "RemoteTransferItem(redacted)"; }
void PrintTo(const RemoteTransferItem& value, std::ostream* out) { *out << value; }
std::ostream& operator<<(std::ostream& out, const RemoteTransferItem::Entry&) {
    return out << "RemoteTransferItem.Entry(redacted)";
}
void PrintTo(const RemoteTransferItem::Entry& value, std::ostream* out) { *out << value; }

}  // namespace vantely

/*
 * Checks a tree one entry at a time while keeping the chain of open directories from the root
 * down. An entry's depth picks its parent in that chain, which supplies the path length and the
 * sibling names to compare. The counters move only after the checks pass, but the chain may
 * already be cut by then, so a refused entry can leave the manifest changed.
 */
#include "VantelyFiles/RemoteTransferManifest.hpp"

#include <cstddef>

#include "Platform/Text/Unicode.hpp"
#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {
namespace {

/// Names that differ only in letter case or in canonical composition are one
/// name to the file systems the files land on.
std::string foldedNameKey(std::string_view name) { return text::canonicalComposition(text::caseFolded(name)); }

[[noreturn]] void refuseEntry(RemoteFileTransferError code) { throw RemoteFileTransferFailure(code); }

}  // namespace

void RemoteTransferManifest::admit(std::string_view name, std::int64_t depth, RemoteTransferItem::Kind kind,
                                   std::int64_t byteCount) {
    if (!RemoteFilePath::isValidComponent(name)) refuseEntry(RemoteFileTransferError::invalidPath);
    if (depth < 0 || depth > limits_.maximumDepth()) refuseEntry(RemoteFileTransferError::tooLarge);
    const std::int64_t admitted = itemCount();
    if (admitted >= limits_.maximumItems() || byteCount < 0) refuseEntry(RemoteFileTransferError::tooLarge);
    // Subtracting avoids the overflow that adding could cause: with a maximum of 100 and 70
    // admitted, 31 is refused.
    if (byteCount > limits_.maximumBytes() - byteCount_) refuseEntry(RemoteFileTransferError::tooLarge);
    // After a directory at depth 1 two are open, so depth 2 may follow; after a file there only
    // one is, so depth 2 is refused.
    const bool inOrder = admitted == 0 ? depth == 0 : depth >= 1 && depth <= static_cast<std::int64_t>(parents_.size());
    if (!inOrder) refuseEntry(RemoteFileTransferError::invalidContent);
    const bool isDirectory = kind == RemoteTransferItem::Kind::directory;
    if (isDirectory && byteCount != 0) refuseEntry(RemoteFileTransferError::invalidContent);

    // The entry closes every directory deeper than its own parent.
    parents_.resize(static_cast<std::size_t>(depth));
    std::size_t pathBytes = name.size();
    // The extra byte is the separator: "b" inside "a" counts 3 bytes, as in "a/b".
    for (const auto& parent : parents_) pathBytes += parent.name.size() + 1;
    if (pathBytes > RemoteFilePath::maximumPathBytes) refuseEntry(RemoteFileTransferError::invalidPath);
    if (depth > 0 && !parents_.back().children.insert(foldedNameKey(name)).second) {
        refuseEntry(RemoteFileTransferError::invalidPath);
    }

    if (isDirectory) {
        parents_.push_back(Parent{std::string(name), {}});
        ++directoryCount_;
    } else {
        ++fileCount_;
    }
    byteCount_ += byteCount;
}

}  // namespace vantely

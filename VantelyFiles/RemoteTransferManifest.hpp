#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "VantelyFiles/RemoteFileTreeLimits.hpp"
#include "VantelyFiles/RemoteTransferItem.hpp"

namespace vantely {

/// The tree rules, checked one entry at a time in the order the tree is
/// walked (pre-order): the name rule (RemoteFilePath::isValidComponent),
/// the limits on bytes, items and depth, one root and nothing below a file,
/// relative paths of at most 1023 bytes, and no two names in one directory
/// with the same folded key (case folded, then composed to NFC, so
/// "read.me" meets "README.ME" and a decomposed "é" meets a precomposed
/// one). Meant for one pass over one tree; after a failure it is discarded.
class RemoteTransferManifest {
public:
    /// An open directory: its name and the folded keys of the names admitted
    /// directly inside it.
    struct Parent {
        std::string name;
        std::unordered_set<std::string> children;
    };

    explicit RemoteTransferManifest(const RemoteFileTreeLimits& limits) : limits_(limits) {}

    /// Admits the next entry or fails with `Failure<RemoteFileTransferError>`:
    /// invalidPath (name rule, path length, duplicate), tooLarge (depth past
    /// the limit, one item too many, a negative size, more bytes than are
    /// left), invalidContent (out of pre-order, a directory with bytes).
    void admit(std::string_view name, std::int64_t depth, RemoteTransferItem::Kind kind, std::int64_t byteCount);

    const RemoteFileTreeLimits& limits() const { return limits_; }
    std::int64_t byteCount() const { return byteCount_; }
    std::int64_t fileCount() const { return fileCount_; }
    std::int64_t directoryCount() const { return directoryCount_; }
    /// From the root down to the latest admitted directory still open.
    const std::vector<Parent>& parents() const { return parents_; }
    std::int64_t itemCount() const { return fileCount_ + directoryCount_; }

private:
    RemoteFileTreeLimits limits_;
    std::int64_t byteCount_ = 0;
    std::int64_t fileCount_ = 0;
    std::int64_t directoryCount_ = 0;
    std::vector<Parent> parents_;
};

}  // namespace vantely

#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyFiles/RemoteFileTreeLimits.hpp"

namespace vantely {

class OwnedFile;
class RemoteTransferFile;

/// One transferred tree, or a single file: its entries in pre-order (the
/// root first, every directory before its contents) with each file's bytes
/// held in the transfer store, and their total size. Items made here always
/// have at least one entry, pass the tree rules (RemoteTransferManifest)
/// under the limits they were made with, carry a file of the entry's size
/// for every file entry and none for a directory. Building an item from the
/// file system and exporting one are in RemoteTransferOperations.hpp.
///
/// Item and entry print only "RemoteTransferItem(redacted)" and
/// "RemoteTransferItem.Entry(redacted)".
class RemoteTransferItem {
public:
    VANTELY_NESTED_ENUM(Kind, file, directory)

    /// One file or directory; `name` is one path component, the root has
    /// depth 0, a directory has no bytes and no file. Checks nothing.
    struct Entry {
        std::string name;
        std::int64_t depth = 0;
        Kind kind = Kind::file;
        std::int64_t byteCount = 0;
        std::shared_ptr<OwnedFile> file;
    };

    /// An item of the single file, with no limit checked.
    explicit RemoteTransferItem(const RemoteTransferFile& file);

    /// Rebuilds an item from entries (those that arrived from the remote
    /// computer, say). Fails with `Failure<RemoteFileTransferError>`:
    /// invalidContent for an empty list, a file entry whose file is missing
    /// or of another size, or a directory entry with a file; otherwise the
    /// first failure of admitting the entries in order under `limits`.
    static RemoteTransferItem create(std::vector<Entry> entries, const RemoteFileTreeLimits& limits);

    /// Fails with `tooLarge` when the item holds more bytes or entries than
    /// `limits` allow, or an entry lies deeper; names and order are not
    /// checked again.
    void validate(const RemoteFileTreeLimits& limits) const;

    const std::vector<Entry>& entries() const { return entries_; }
    /// The sum of the file entries' sizes.
    std::int64_t byteCount() const { return byteCount_; }
    /// The root's name and kind.
    const std::string& name() const { return entries_.front().name; }
    Kind kind() const { return entries_.front().kind; }
    std::size_t itemCount() const { return entries_.size(); }

private:
    RemoteTransferItem(std::vector<Entry> entries, std::int64_t byteCount)
        : entries_(std::move(entries)), byteCount_(byteCount) {}

    std::vector<Entry> entries_;
    std::int64_t byteCount_;
};

std::ostream& operator<<(std::ostream& out, const RemoteTransferItem&);
void PrintTo(const RemoteTransferItem& value, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const RemoteTransferItem::Entry&);
void PrintTo(const RemoteTransferItem::Entry& value, std::ostream* out);

}  // namespace vantely

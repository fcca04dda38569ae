#pragma once

#include <iosfwd>
#include <string>
#include <utility>

#include "VantelyFiles/RemoteTransferItem.hpp"

namespace vantely {

/// The name and kind of one item offered in a drag. The name obeys the rule
/// for transferred names (RemoteFilePath::isValidComponent). Prints only
/// "RemoteFileDragItem(redacted)".
class RemoteFileDragItem {
public:
    /// Fails with `Failure<RemoteFileTransferError>` `invalidPath` unless
    /// `name` is a valid transferred name.
    static RemoteFileDragItem create(std::string name, RemoteTransferItem::Kind kind);

    /// The name and kind of the item's root.
    explicit RemoteFileDragItem(const RemoteTransferItem& item);

    const std::string& name() const { return name_; }
    RemoteTransferItem::Kind kind() const { return kind_; }

    friend bool operator==(const RemoteFileDragItem&, const RemoteFileDragItem&) = default;

private:
    RemoteFileDragItem(std::string name, RemoteTransferItem::Kind kind) : name_(std::move(name)), kind_(kind) {}

    std::string name_;
    RemoteTransferItem::Kind kind_;
};

std::ostream& operator<<(std::ostream& out, const RemoteFileDragItem&);
void PrintTo(const RemoteFileDragItem& value, std::ostream* out);

}  // namespace vantely

/*
 * Makes the value that names one dragged item, either from loose parts, with the name checked
 * against the component rule first, or from a transfer item, whose name and kind are taken over
 * without a check here.
 */
#include "VantelyFiles/RemoteFileDragItem.hpp"

#include <ostream>

#include "VantelyFiles/RemoteFilePath.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {

RemoteFileDragItem RemoteFileDragItem::create(std::string name, RemoteTransferItem::Kind kind) {
    if (!RemoteFilePath::isValidComponent(name)) throw Failure(RemoteFileTransferError::invalidPath);
    return RemoteFileDragItem(std::move(name), kind);
}

RemoteFileDragItem::RemoteFileDragItem(const RemoteTransferItem& item) : name_(item.name()), kind_(item.kind()) {}

std::ostream& operator<<(std::ostream& out, const RemoteFileDragItem&) {
    return out << "RemoteFileDragItem(redacted)";
}
void PrintTo(const RemoteFileDragItem& value, std::ostream* out) { *out << value; }

}  // namespace vantely

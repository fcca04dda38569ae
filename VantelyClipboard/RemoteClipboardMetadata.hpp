#pragma once

#include <string>
#include <vector>

namespace vantely {

/// A clipboard described without its bytes: per item, in clipboard order,
/// the type identifiers it offers. Equal when the items and their
/// identifiers are equal, in order.
struct RemoteClipboardMetadata {
    std::vector<std::vector<std::string>> items;

    /// Whether an item offering these types stands for files rather than
    /// data: it offers a file URL, a promised file, or the icon that comes
    /// with copied files. Identifiers are compared exactly.
    static bool referencesFiles(const std::vector<std::string>& itemTypes);

    /// Whether any item references files.
    bool referencesFiles() const;

    friend bool operator==(const RemoteClipboardMetadata&, const RemoteClipboardMetadata&) = default;
};

}  // namespace vantely

#include "VantelyClipboard/RemoteClipboardMetadata.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantely {
namespace {

// The types under which a clipboard offers copied files: file URLs, the
// three forms of a file promise, and the icon that accompanies copied files.
constexpr std::array<std::string_view, 5> fileReferenceTypes = {
    "public.file-url",
    "com.apple.pasteboard.promised-file-url",
    "com.apple.pasteboard.promised-file-content-type",
    "com.apple.pasteboard.NSFilePromiseID",
    "com.apple.icns",
};

bool isFileReferenceType(const std::string& type) {
    return std::find(fileReferenceTypes.begin(), fileReferenceTypes.end(), type) != fileReferenceTypes.end();
}

}  // namespace

bool RemoteClipboardMetadata::referencesFiles(const std::vector<std::string>& itemTypes) {
    return std::any_of(itemTypes.begin(), itemTypes.end(), isFileReferenceType);
}

bool RemoteClipboardMetadata::referencesFiles() const {
    return std::any_of(items.begin(), items.end(),
                       [](const std::vector<std::string>& itemTypes) { return referencesFiles(itemTypes); });
}

}  // namespace vantely

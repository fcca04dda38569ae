/*
 * Builds representations that pair a checked type identifier with a stored file. The constructor
 * is private and checks nothing, so both factories test the identifier first: one adopts a file
 * already in the store, the other imports one from a path and maps the store's errors to clipboard
 * failures. Printing gives a fixed text.
 */
#include "VantelyClipboard/RemoteClipboardRepresentation.hpp"

#include <algorithm>
#include <exception>
#include <ostream>

#include "VantelyClipboard/RemoteClipboardLimits.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/OwnedFile.hpp"

namespace vantely {
namespace {

constexpr std::size_t maximumTypeIdentifierBytes = 255;

// Spelled out as ASCII ranges so that the locale has no say; a byte above 0x7F matches none of
// them, whether char is signed or not.
bool isTypeIdentifierByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

bool RemoteClipboardRepresentation::isValidTypeIdentifier(std::string_view identifier) {
    return !identifier.empty() && identifier.size() <= maximumTypeIdentifierBytes &&
           std::all_of(identifier.begin(), identifier.end(), isTypeIdentifierByte);
}

RemoteClipboardRepresentation RemoteClipboardRepresentation::create(std::string typeIdentifier,
                                                                    std::shared_ptr<OwnedFile> file) {
    if (!isValidTypeIdentifier(typeIdentifier) || file == nullptr)
        throw RemoteClipboardTransferFailure(RemoteClipboardTransferError::invalidContent);
    return RemoteClipboardRepresentation(std::move(typeIdentifier), std::move(file));
}

// A limit of -1 becomes 2^64 - 1 in the unsigned comparison and is refused, while 0 passes and
// admits only an empty file.
RemoteClipboardRepresentation RemoteClipboardRepresentation::importing(const std::filesystem::path& url,
                                                                       std::string typeIdentifier,
                                                                       std::int64_t maximumBytes,
                                                                       const std::function<bool()>& isCancelled) {
    // Compared unsigned, so a negative limit is out of range too.
    if (!isValidTypeIdentifier(typeIdentifier) ||
        static_cast<std::uint64_t>(maximumBytes) > static_cast<std::uint64_t>(RemoteClipboardLimits::maximumBytes))
        throw RemoteClipboardTransferFailure(RemoteClipboardTransferError::invalidContent);
    try {
        // No task token is handed on, so isCancelled is the caller's means of stopping this copy.
        return RemoteClipboardRepresentation(std::move(typeIdentifier),
                                             OwnedFile::importing(url, maximumBytes, isCancelled));
    } catch (...) {
        throw remoteClipboardTransferFailure(std::current_exception());
    }
}

std::ostream& operator<<(std::ostream& out, const RemoteClipboardRepresentation&) {
    return out << "RemoteClipboardRepresentation(redacted)";
}
void PrintTo(const RemoteClipboardRepresentation& value, std::ostream* out) { *out << value; }

}  // namespace vantely

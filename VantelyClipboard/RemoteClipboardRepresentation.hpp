#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantely {

class OwnedFile;

/// One representation of one clipboard item: the data in one type, its bytes
/// held in the transfer store. Writing and exporting it are in
/// RemoteClipboardOperations.hpp. Prints only
/// "RemoteClipboardRepresentation(redacted)".
class RemoteClipboardRepresentation {
public:
    /// Whether `identifier` may name a representation's type: 1 to 255
    /// bytes, each an ASCII letter, digit, "." or "-". Nothing else (no
    /// underscore, space or non-ASCII byte) reaches file names or the
    /// remote side.
    static bool isValidTypeIdentifier(std::string_view identifier);

    /// Fails with `Failure<RemoteClipboardTransferError>` invalidContent for
    /// an invalid identifier or no file; the file is let go.
    static RemoteClipboardRepresentation create(std::string typeIdentifier, std::shared_ptr<OwnedFile> file);

    /// Copies the regular file at `url` into the store, blocking while it
    /// copies, and stops when `isCancelled` (callable from any thread)
    /// answers true. Refuses an invalid identifier, or `maximumBytes` outside
    /// 0 to RemoteClipboardLimits::maximumBytes, with invalidContent before
    /// the file is opened. Then fails with invalidContent (relative path,
    /// not a regular file, changed while copied), tooLarge (more than
    /// `maximumBytes`), cancelled, storageFailure (anything else).
    static RemoteClipboardRepresentation importing(const std::filesystem::path& url, std::string typeIdentifier,
                                                   std::int64_t maximumBytes,
                                                   const std::function<bool()>& isCancelled);

    const std::string& typeIdentifier() const { return typeIdentifier_; }
    const std::shared_ptr<OwnedFile>& file() const { return file_; }

private:
    RemoteClipboardRepresentation(std::string typeIdentifier, std::shared_ptr<OwnedFile> file)
        : typeIdentifier_(std::move(typeIdentifier)), file_(std::move(file)) {}

    std::string typeIdentifier_;
    std::shared_ptr<OwnedFile> file_;
};

std::ostream& operator<<(std::ostream& out, const RemoteClipboardRepresentation&);
void PrintTo(const RemoteClipboardRepresentation& value, std::ostream* out);

}  // namespace vantely

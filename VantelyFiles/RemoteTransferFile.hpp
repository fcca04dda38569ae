#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

namespace vantely {

class OwnedFile;

/// One file ready to be sent or just received: the name the other side sees
/// (always a valid name component) and its bytes in the transfer store.
/// Writing and exporting it are in RemoteTransferOperations.hpp. Prints only
/// "RemoteTransferFile(redacted)".
class RemoteTransferFile {
public:
    /// Fails with `Failure<RemoteFileTransferError>` invalidPath when the
    /// name breaks RemoteFilePath::isValidComponent, then invalidContent for
    /// no file; the file is let go.
    static RemoteTransferFile create(std::string name, std::shared_ptr<OwnedFile> file);

    /// Copies the regular file at `url` into the store as `name`, blocking
    /// while it copies. Fails with invalidPath (name), invalidContent (a
    /// negative maximum, a relative path, not a regular file, changed while
    /// copied), cancelled (`isCancelled` answered true), tooLarge (more than
    /// `maximumBytes`), storageFailure (anything else).
    static RemoteTransferFile importing(const std::filesystem::path& url, std::string name, std::int64_t maximumBytes,
                                        const std::function<bool()>& isCancelled);

    const std::string& name() const { return name_; }
    const std::shared_ptr<OwnedFile>& file() const { return file_; }
    std::int64_t byteCount() const;

private:
    RemoteTransferFile(std::string name, std::shared_ptr<OwnedFile> file)
        : name_(std::move(name)), file_(std::move(file)) {}

    std::string name_;
    std::shared_ptr<OwnedFile> file_;
};

std::ostream& operator<<(std::ostream& out, const RemoteTransferFile&);
void PrintTo(const RemoteTransferFile& value, std::ostream* out);

}  // namespace vantely

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Runtime/CancellationToken.hpp"

namespace vantely {

class RemoteFileExport;

/// A private, unchanging copy of a file's bytes in the transfer store
/// (TransferStorage). Held by std::shared_ptr and shared freely between
/// threads; when the last holder lets go, its file's removal is queued.
/// Prints as "OwnedFile(redacted)": neither its path nor its size reaches
/// a log.
///
/// Every operation blocks on file input and output. `task` is the token of
/// the task the caller runs in, if any: a cancelled task throws
/// runtime::TaskCancelled between chunks.
class OwnedFile {
public:
    /// Clones the file behind `source` to a new file at `destination`
    /// (`directory` is always AT_FDCWD, `flags` 0); 0 on success.
    using CloneFunction = std::function<int(int source, int directory, const char* destination, int flags)>;
    /// Whether the caller has given up; callable from any thread.
    using IsCancelled = std::function<bool()>;

    /// The default clone: creates `destination` (exclusively, 0600) and
    /// shares the source's extents with it (FICLONE); on failure removes it
    /// again and returns non-zero, and the caller copies the bytes instead.
    static int cloneFile(int source, int directory, const char* destination, int flags);

    /// Takes a snapshot of the regular file behind the open descriptor
    /// `handle`, reading from its current position. Files of 128 KiB and
    /// more are cloned where the file system allows; the rest, and what
    /// cannot be cloned, are copied. Afterwards the file must still have
    /// the size and modification time it had before, and the copy its size.
    ///
    /// Throws storageFailure (handle not on a regular file, or unreadable
    /// status), tooLarge (more than `maximumBytes`, a negative limit
    /// included, or grown past it), cancelled (`isCancelled` answered
    /// true), invalidContent (changed while it was taken), the read's
    /// std::system_error, or TaskCancelled. A failure leaves no copy.
    /// Without `isCancelled`, whether `task` is cancelled is asked.
    static std::shared_ptr<OwnedFile> importing(int handle, std::int64_t maximumBytes,
                                                const IsCancelled& isCancelled = {},
                                                const std::optional<runtime::CancellationToken>& task = std::nullopt,
                                                const CloneFunction& clone = cloneFile);

    /// The same for the file at `url` (opened with
    /// TransferStorage::openRegularFile). A negative limit: invalidContent.
    static std::shared_ptr<OwnedFile> importing(const std::filesystem::path& url, std::int64_t maximumBytes,
                                                const IsCancelled& isCancelled = {},
                                                const std::optional<runtime::CancellationToken>& task = std::nullopt);

    /// Writes the bytes to a new file at `destination` (0600), cloning when
    /// the destination lies inside the store. An existing destination is
    /// left untouched (storageFailure); a copy that fails midway is removed.
    /// Throws invalidContent (relative path), storageFailure, the write's or
    /// close's std::system_error, or TaskCancelled.
    void copy(const std::filesystem::path& destination,
              const std::optional<runtime::CancellationToken>& task = std::nullopt,
              const CloneFunction& clone = cloneFile) const;

    /// Exports the bytes into a fresh container of the store as a read-only
    /// file (0400) named `name`. The name must not be empty, "." or "..",
    /// longer than `maximumNameBytes` in UTF-8, or hold "/", "\" or a byte
    /// below 0x20 (invalidContent). ("export" itself is a C++ keyword.)
    std::shared_ptr<RemoteFileExport> exportNamed(
        std::string_view name, std::size_t maximumNameBytes = 200,
        const std::optional<runtime::CancellationToken>& task = std::nullopt) const;

    /// Queues the removal of the file.
    ~OwnedFile();
    OwnedFile(const OwnedFile&) = delete;
    OwnedFile& operator=(const OwnedFile&) = delete;

    /// The file, inside the store folder.
    const std::filesystem::path& url() const { return url_; }
    std::int64_t byteCount() const { return byteCount_; }

private:
    friend class OwnedFileSink;
    OwnedFile(std::filesystem::path url, std::int64_t byteCount);

    std::filesystem::path url_;
    std::int64_t byteCount_;
};

std::ostream& operator<<(std::ostream& out, const OwnedFile&);
void PrintTo(const OwnedFile& value, std::ostream* out);

}  // namespace vantely

/*
 * Reads the after-login intent from its document and puts a new one in its place. A read passes
 * through presence check, private open, bounded read, decoding and the intent's own validity
 * check, and stops at the first that fails. A replacement encodes the intent, clears leftovers and
 * hands the bytes to the injected replace call. Nothing here takes a lock or remembers an earlier
 * read.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginIntentDocument.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginPrivateFiles.hpp"

namespace vantely {
namespace {

constexpr mode_t intentDocumentMode = 0600;

[[noreturn]] void failIntentDocument(WorkerIntentError error) { throw WorkerIntentFailure(error); }

/// The document's bytes, exactly as many as its size says.
Bytes readIntentDocumentBytes(int file) {
    struct stat status {};
    // The signed size is tested against 1 before the cast, so a negative value never becomes a
    // huge unsigned one. A file of 2049 bytes is refused here without being read.
    if (::fstat(file, &status) != 0 || status.st_size < 1 ||
        static_cast<std::size_t>(status.st_size) > afterLoginIntentMaximumBytes)
        failIntentDocument(WorkerIntentError::corruptState);
    const auto size = static_cast<std::size_t>(status.st_size);
    Bytes data;
    try {
        data = files::readUpTo(file, size);
    } catch (const std::system_error&) {
        failIntentDocument(WorkerIntentError::corruptState);
    }
    // A file that shrank after fstat gives fewer bytes than its size said; it is refused instead
    // of decoded in part.
    if (data.size() != size) failIntentDocument(WorkerIntentError::corruptState);
    return data;
}

AfterLoginIntent decodeIntentDocument(ByteView data) {
    AfterLoginIntent intent;
    try {
        intent = coding::decodeJSON<AfterLoginIntent>(textOf(data), afterLoginIntentMaximumBytes);
    } catch (const coding::DecodingError&) {
        failIntentDocument(WorkerIntentError::corruptState);
    }
    // JSON that decodes can still hold an intent the type itself rejects.
    intent.requireValid();
    return intent;
}

}  // namespace

AfterLoginIntentFileCalls AfterLoginIntentFileCalls::live() { return {files::replaceFile}; }

AfterLoginIntent readAfterLoginIntent(int folder) {
    // Only ENOENT counts as "never written". AT_SYMLINK_NOFOLLOW makes a dangling link count as
    // present, so it fails at the open below and does not pass for an unset intent.
    if (::faccessat(folder, afterLoginIntentFileName, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return AfterLoginIntent::unset();
    files::OwnedDescriptor file = openAfterLoginFile(folder, afterLoginIntentFileName, files::PrivateFileAccess::read);
    return decodeIntentDocument(readIntentDocumentBytes(file.get()));
}

void replaceAfterLoginIntent(int folder, const AfterLoginIntent& intent, const AfterLoginIntentFileCalls& calls) {
    // Encoded before the folder is touched, so a failure to encode changes nothing on disk.
    const std::string text = coding::encode(intent).dump();
    // The caller's intent lock keeps every other writer out: what is left is a killed one's.
    files::removeLeftoverTemporaryFiles(folder, afterLoginIntentFileName);
    try {
        calls.replace(folder, afterLoginIntentFileName, viewOf(text), intentDocumentMode);
    } catch (const files::FolderSyncFailure& error) {
        // Every reader sees the new intent already; failing the caller would
        // report a change that took effect as one that did not.
        logging::SystemLogger("app.vantely.link", "worker")
            .error("intent.folderSync.failed errno=" + std::to_string(error.code().value()));
    } catch (const std::system_error&) {
        failIntentDocument(WorkerIntentError::unavailable);
    }
}

}  // namespace vantely

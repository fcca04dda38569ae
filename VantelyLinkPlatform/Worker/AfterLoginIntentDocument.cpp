#include "VantelyLinkPlatform/Worker/AfterLoginIntentDocument.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Log/SystemLog.hpp"
#include "VantelyAccessClient/Gateway/WorkerIntentError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginPrivateFiles.hpp"

namespace vantely {
namespace {

constexpr mode_t intentDocumentMode = 0600;

[[noreturn]] void failIntentDocumentCall(const char* call) {
    throw std::system_error(errno, std::generic_category(), call);
}

[[noreturn]] void failIntentDocument(WorkerIntentError error) { throw WorkerIntentFailure(error); }

/// The document's bytes, exactly as many as its size says.
Bytes readIntentDocumentBytes(int file) {
    struct stat status {};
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
    intent.requireValid();
    return intent;
}

/// A new temporary file of the folder, removed by name once closed: after a
/// completed rename the name is gone already and removing it does nothing.
struct IntentTemporaryFile {
    int folder;
    std::string name;
    files::OwnedDescriptor file;

    ~IntentTemporaryFile() {
        file = files::OwnedDescriptor();
        ::unlinkat(folder, name.c_str(), 0);
    }
};

IntentTemporaryFile createIntentTemporaryFile(int folder) {
    std::string name = "intent-" + UUID::random().uppercaseText() + ".tmp";
    files::OwnedDescriptor file(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, intentDocumentMode));
    if (!file.isOpen()) failIntentDocument(WorkerIntentError::unavailable);
    return IntentTemporaryFile{folder, std::move(name), std::move(file)};
}

}  // namespace

AfterLoginIntentFileCalls AfterLoginIntentFileCalls::live() {
    return {
        [](int file) {
            if (::fsync(file) != 0) failIntentDocumentCall("fsync");
        },
        [](int folder, const std::string& from, const std::string& to) {
            if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) failIntentDocumentCall("renameat");
        },
        [](int folder) {
            if (::fsync(folder) != 0) failIntentDocumentCall("fsync");
        },
    };
}

AfterLoginIntent readAfterLoginIntent(int folder) {
    if (::faccessat(folder, afterLoginIntentFileName, F_OK, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return AfterLoginIntent::unset();
    files::OwnedDescriptor file = openAfterLoginFile(folder, afterLoginIntentFileName, files::PrivateFileAccess::read);
    return decodeIntentDocument(readIntentDocumentBytes(file.get()));
}

void replaceAfterLoginIntent(int folder, const AfterLoginIntent& intent, const AfterLoginIntentFileCalls& calls) {
    const std::string text = coding::encode(intent).dump();
    IntentTemporaryFile temporary = createIntentTemporaryFile(folder);
    try {
        // The umask may have taken from the mode it was made with.
        if (::fchmod(temporary.file.get(), intentDocumentMode) != 0) failIntentDocumentCall("fchmod");
        files::writeAll(temporary.file.get(), viewOf(text));
        calls.syncFile(temporary.file.get());
        calls.rename(folder, temporary.name, afterLoginIntentFileName);
    } catch (const std::system_error&) {
        failIntentDocument(WorkerIntentError::unavailable);
    }
    try {
        calls.syncFolder(folder);
    } catch (const std::system_error& error) {
        // Every reader sees the new intent already; failing the caller would
        // report a change that took effect as one that did not.
        logging::SystemLogger("app.vantely.link", "worker")
            .error("intent.folderSync.failed errno=" + std::to_string(error.code().value()));
    }
}

}  // namespace vantely

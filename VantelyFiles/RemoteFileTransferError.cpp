/*
 * Builds transfer failures together with their printed text, and translates errors of the runtime
 * and of the transfer store into them, so that callers deal with one failure type.
 */
#include "VantelyFiles/RemoteFileTransferError.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/FileStorageError.hpp"

namespace vantely {

// Given `remoteFailure`, this yields the code 0 and the text "remoteFailure(0)"; the static
// remoteFailure() is the way to carry a real code.
Failure<RemoteFileTransferError>::Failure(RemoteFileTransferError code) : Failure(code, 0) {}

Failure<RemoteFileTransferError>::Failure(RemoteFileTransferError code, std::int64_t remoteCode)
    : code_(code), remoteCode_(remoteCode), text_(caseName(code)) {
    // The text is completed here because what() is noexcept and returns a pointer into it.
    if (code == RemoteFileTransferError::remoteFailure) text_ += "(" + std::to_string(remoteCode) + ")";
}

Failure<RemoteFileTransferError> Failure<RemoteFileTransferError>::remoteFailure(std::int64_t remoteCode) {
    return Failure(RemoteFileTransferError::remoteFailure, remoteCode);
}

RemoteFileTransferFailure remoteFileTransferFailure(const std::exception_ptr& error) {
    try {
        // Rethrowing lets the handlers sort the error by type. `error` must not be null, which
        // rethrow_exception requires.
        std::rethrow_exception(error);
    } catch (const RemoteFileTransferFailure& failure) {
        return failure;
    } catch (const runtime::TaskCancelled&) {
        return RemoteFileTransferFailure(RemoteFileTransferError::cancelled);
    } catch (const Failure<FileStorageError>& failure) {
        switch (failure.code()) {
        case FileStorageError::invalidContent:
            return RemoteFileTransferFailure(RemoteFileTransferError::invalidContent);
        case FileStorageError::tooLarge: return RemoteFileTransferFailure(RemoteFileTransferError::tooLarge);
        case FileStorageError::cancelled: return RemoteFileTransferFailure(RemoteFileTransferError::cancelled);
        // Leaves the switch for the shared return at the end.
        case FileStorageError::storageFailure: break;
        }
    } catch (...) {
        // Any other error is a failure of the file system or the store.
    }
    return RemoteFileTransferFailure(RemoteFileTransferError::storageFailure);
}

}  // namespace vantely

/*
 * Translates an exception into one clipboard failure by rethrowing it and letting the order of the
 * handlers decide. Whatever no earlier return answers reaches the storageFailure at the end.
 */
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyFiles/FileStorageError.hpp"

namespace vantely {

RemoteClipboardTransferFailure remoteClipboardTransferFailure(const std::exception_ptr& error) {
    try {
        // The pointer must hold an exception: rethrowing a null one is undefined behaviour.
        std::rethrow_exception(error);
    } catch (const RemoteClipboardTransferFailure& failure) {
        // Returned unchanged, so mapping an error twice gives the same result as mapping it once.
        return failure;
    } catch (const runtime::TaskCancelled&) {
        return RemoteClipboardTransferFailure(RemoteClipboardTransferError::cancelled);
    } catch (const Failure<FileStorageError>& failure) {
        switch (failure.code()) {
        case FileStorageError::invalidContent:
            return RemoteClipboardTransferFailure(RemoteClipboardTransferError::invalidContent);
        case FileStorageError::tooLarge: return RemoteClipboardTransferFailure(RemoteClipboardTransferError::tooLarge);
        case FileStorageError::cancelled: return RemoteClipboardTransferFailure(RemoteClipboardTransferError::cancelled);
        case FileStorageError::storageFailure: break;
        }
    } catch (...) {
        // Any other error is a failure of the file system or the store.
    }
    return RemoteClipboardTransferFailure(RemoteClipboardTransferError::storageFailure);
}

}  // namespace vantely

#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of file transfer and file drag, thrown inside
/// `Failure<RemoteFileTransferError>`.
/// - remoteFailure: the remote computer reported a failure with a code.
/// - unsupported: the operation is not offered.
/// - notReady: the operation is not possible in the present state.
/// - staleConnection, timedOut: reported by a client about its connection.
/// - busy: another change is still running.
/// - cancelled: the task was cancelled, or the store reported a cancellation.
/// - invalidPath: a path, a name, a path length or a duplicate name breaks
///   the transfer rules.
/// - invalidContent: entries are out of order or inconsistent, or a file or
///   directory changed while it was read.
/// - tooLarge: a limit on bytes, items or depth is exceeded, or a limit
///   value is out of range.
/// - storageFailure: a file-system call or the store failed.
/// - connectionFailed: an action failed with an error of another type.
/// - unsupportedFileKind: an object is neither a regular file nor a directory.
VANTELY_ENUM(RemoteFileTransferError, remoteFailure, unsupported, notReady, staleConnection, busy, cancelled, timedOut,
             invalidPath, invalidContent, tooLarge, storageFailure, connectionFailed, unsupportedFileKind)

/// The transfer failure also carries the remote computer's code for
/// `remoteFailure` (0 for every other case), so it stays the one type that
/// every transfer operation throws and that outcomes hold as a value.
/// Equal when the case and the code are equal. Prints the case name, and for
/// `remoteFailure` its code: "remoteFailure(17)".
template <>
class Failure<RemoteFileTransferError> : public std::exception {
public:
    explicit Failure(RemoteFileTransferError code);
    static Failure remoteFailure(std::int64_t remoteCode);

    RemoteFileTransferError code() const noexcept { return code_; }
    std::int64_t remoteCode() const noexcept { return remoteCode_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const Failure& a, const Failure& b) {
        return a.code_ == b.code_ && a.remoteCode_ == b.remoteCode_;
    }

private:
    Failure(RemoteFileTransferError code, std::int64_t remoteCode);

    RemoteFileTransferError code_;
    std::int64_t remoteCode_;
    std::string text_;
};

using RemoteFileTransferFailure = Failure<RemoteFileTransferError>;

/// The transfer failure an error stands for: a transfer failure itself, the
/// runtime's task cancellation as `cancelled`, the transfer store's failures
/// case by case, and anything else as `storageFailure`.
RemoteFileTransferFailure remoteFileTransferFailure(const std::exception_ptr& error);

}  // namespace vantely

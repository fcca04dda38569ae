#pragma once

#include <exception>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of a clipboard transfer, thrown inside
/// `Failure<RemoteClipboardTransferError>`. This module produces only
/// cancelled, tooLarge, invalidContent and storageFailure; the other cases
/// belong to clients and the remote side.
/// - unsupported: the operation is not offered.
/// - notReady, staleConnection, busy, timedOut, connectionFailed: reported by
///   a client about its connection.
/// - cancelled: the task was cancelled, or the store reported a cancellation.
/// - tooLarge: the content exceeds the byte limit, or the store refused more
///   bytes.
/// - unsupportedRepresentation, fileReferenceUnavailable: reported by a
///   client about what the remote clipboard offers.
/// - invalidContent: a type identifier, an item or representation count, a
///   duplicate type or a byte limit breaks the rules, or the store found the
///   content inconsistent.
/// - storageFailure: a file-system or store operation failed, or an error of
///   another type occurred.
VANTELY_ENUM(RemoteClipboardTransferError, unsupported, notReady, staleConnection, busy, cancelled, timedOut, tooLarge,
             unsupportedRepresentation, fileReferenceUnavailable, invalidContent, storageFailure, connectionFailed)

using RemoteClipboardTransferFailure = Failure<RemoteClipboardTransferError>;

/// The clipboard failure an error stands for: a clipboard failure itself,
/// the runtime's task cancellation as `cancelled`, the transfer store's
/// failures case by case, and anything else as `storageFailure`.
RemoteClipboardTransferFailure remoteClipboardTransferFailure(const std::exception_ptr& error);

}  // namespace vantely

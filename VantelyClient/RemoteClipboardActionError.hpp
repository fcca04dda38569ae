#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of exchanging text with the remote clipboard; thrown inside
/// `Failure<RemoteClipboardActionError>`, and kept in the clipboard state as
/// the reason the last remote text was not taken.
VANTELY_ENUM(RemoteClipboardActionError, unsupported, notReady, staleConnection, busy, noText, tooLarge,
             unsupportedText, connectionFailed)

}  // namespace vantely

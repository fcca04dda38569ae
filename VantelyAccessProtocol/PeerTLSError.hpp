#pragma once

#include <exception>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of the TLS channels between devices. The protocol checks pass
/// `closed` on where a channel ended or lost its standing mid-exchange.
VANTELY_ENUM(PeerTLSError, identityUnavailable, authenticationFailed, protocolMismatch, closed, capacity, unavailable,
             timedOut)

using PeerTLSFailure = Failure<PeerTLSError>;

/// What an operation on a channel that closed under it fails with.
inline std::exception_ptr peerTLSClosed() { return std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)); }

}  // namespace vantely

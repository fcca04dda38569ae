#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The failures of the TLS channels between devices. The protocol checks pass
/// `closed` on where a channel ended or lost its standing mid-exchange.
VANTELY_ENUM(PeerTLSError, identityUnavailable, authenticationFailed, protocolMismatch, closed, capacity, unavailable,
             timedOut)

using PeerTLSFailure = Failure<PeerTLSError>;

}  // namespace vantely

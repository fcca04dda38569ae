#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Failures at the boundary between a transport and a gateway.
///  - closed: the stream or session ended where bytes were required, or a
///    write was refused because the session's admission closed;
///  - capacity: a connection limit was reached;
///  - invalidFrame: a frame or message read from the stream is malformed;
///  - adapterViolation: a stream, or its caller, broke the chunk rules;
///  - handshakeTimedOut: a handshake or wait overran its deadline;
///  - nativeUnavailable: the Screen Sharing server cannot be used.
VANTELY_ENUM(GatewayError, closed, capacity, invalidFrame, adapterViolation, handshakeTimedOut, nativeUnavailable)

using GatewayFailure = Failure<GatewayError>;

/// Which check of the machine's Screen Sharing server failed; carried in
/// diagnostics as the case name.
VANTELY_ENUM(NativeScreenSharingVerificationError, loopbackEndpoint, launchConfiguration, jobQuery, jobReservation,
             processSignature, processExecutable, jobConfiguration, jobNotRunning, jobPID, jobSockets)

using NativeScreenSharingVerificationFailure = Failure<NativeScreenSharingVerificationError>;

}  // namespace vantely

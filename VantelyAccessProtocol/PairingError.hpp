#pragma once

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The one failure vocabulary of every pairing and access-protocol check and of
/// the service's failure replies. It carries no text: the interface maps each
/// case to a localized message.
VANTELY_ENUM(PairingError, invalidLink, expired, alreadyClaimed, denied, unauthorized, conflict, unavailable,
             capacity, invalidSignature, invalidProof, corruptState)

using PairingFailure = Failure<PairingError>;

[[noreturn]] inline void fail(PairingError error) { throw PairingFailure(error); }

/// Fails with `error` unless `condition` holds.
inline void require(bool condition, PairingError error) {
    if (!condition) fail(error);
}

}  // namespace vantely

#pragma once

#include <optional>

#include "VantelyAccessClient/Pairing/PendingPairingDevice.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"

namespace vantely {

/// The answer to one status poll of an enrollment.
struct PairingProgress {
    EnrollmentStatus status = EnrollmentStatus::waiting;
    /// The verified claim waiting for approval; on the owner's side only.
    std::optional<PendingPairingDevice> pending;
    /// The verified group, when the service returned one.
    std::optional<VerifiedDeviceGroup> group;
};

}  // namespace vantely

#pragma once

#include <string>

#include "VantelyAccessProtocol/PairingDevice.hpp"

namespace vantely {

/// A claiming device waiting for the owner's decision, with the code both
/// devices show for the user to compare.
struct PendingPairingDevice {
    /// The device as signed into its claim.
    PairingDevice device;
    /// "123 456": the claim's confirmation code.
    std::string confirmationCode;

    friend bool operator==(const PendingPairingDevice&, const PendingPairingDevice&) = default;
};

}  // namespace vantely

#pragma once

#include <functional>
#include <memory>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Records/HostSessionAdmission.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

namespace vantely {

/// The proof that one guest was admitted to a temporary share.
struct TemporaryGuestLease {
    /// The id of the challenge the guest answered.
    UUID id;
    UUID invitationID;
    PairingDevice guest;
    /// The share's own admission window, shared, not a copy.
    std::shared_ptr<HostSessionAdmission> admission;

    /// The window's current deadline.
    runtime::ContinuousInstant deadline() const { return admission->deadline(); }
    /// Runs `body` only while the window admits; returns whether it ran.
    bool withAdmission(const std::function<void()>& body) const { return admission->withAdmission(body); }
};

}  // namespace vantely

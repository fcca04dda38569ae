#pragma once

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"
#include "VantelyLinkCore/PersistentAccessMode.hpp"

namespace vantely {

/// What the controller asks the runtime to enable.
struct PersistentAccessRequest {
    /// Fresh for each attempt.
    UUID id;
    PersistentAccessMode mode = PersistentAccessMode::afterLogin;
    LinkDeviceIdentity identity;

    friend bool operator==(const PersistentAccessRequest&, const PersistentAccessRequest&) = default;
};

}  // namespace vantely

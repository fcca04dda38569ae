#pragma once

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"

namespace vantely {

/// What the controller asks the runtime to share.
struct TemporaryShareRequest {
    /// Fresh for each attempt; every later state, event and cleanup of the
    /// attempt carries it.
    UUID id;
    LinkDeviceIdentity identity;

    friend bool operator==(const TemporaryShareRequest&, const TemporaryShareRequest&) = default;
};

}  // namespace vantely

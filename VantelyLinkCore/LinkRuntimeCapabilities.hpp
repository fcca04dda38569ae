#pragma once

#include <optional>

#include "VantelyLinkCore/LinkProblem.hpp"

namespace vantely {

/// What the runtime behind the controller can do.
struct LinkRuntimeCapabilities {
    bool temporarySharing = false;
    bool persistentAfterLogin = false;
    bool persistentAtLoginWindow = false;
    bool deviceEnrollment = false;
    /// Why temporary sharing is unavailable, when the runtime knows.
    std::optional<LinkProblem> temporarySharingProblem;

    friend bool operator==(const LinkRuntimeCapabilities&, const LinkRuntimeCapabilities&) = default;
};

}  // namespace vantely

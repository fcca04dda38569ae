#pragma once

#include <functional>

#include "VantelyAccessClient/Gateway/PreparedAfterLoginListener.hpp"

namespace vantely {

/// What the after-login worker may listen with.
struct AfterLoginNetworking {
    /// Whether this process may offer persistent access at all; when false
    /// the worker never activates.
    bool isQualified = false;
    /// Builds, without starting, one host listener with all it needs; any
    /// thread. A failure makes the worker retry later.
    std::function<PreparedAfterLoginListener()> prepare;

    /// Not qualified; its prepare always fails with GatewayError::closed.
    static AfterLoginNetworking unavailable();
};

}  // namespace vantely

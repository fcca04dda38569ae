#pragma once

#include <functional>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"

namespace vantely {

/// How the controller reaches the identity store. Both operations may be
/// called from any thread, also concurrently; either may throw.
struct LinkIdentityClient {
    /// The stored identity; none when nothing is stored.
    std::function<runtime::asio::awaitable<std::optional<LinkDeviceIdentity>>()> loadExisting;
    /// The stored identity, created and stored first when none exists.
    std::function<runtime::asio::awaitable<LinkDeviceIdentity>()> loadOrCreate;
};

}  // namespace vantely

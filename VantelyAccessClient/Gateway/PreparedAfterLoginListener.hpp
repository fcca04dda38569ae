#pragma once

#include <functional>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Gateway/IncomingGatewayPeer.hpp"

namespace vantely {

/// How the after-login worker drives one listener it prepared.
struct PreparedAfterLoginListener {
    /// Listens; returns once ready.
    std::function<runtime::asio::awaitable<void>()> start;
    /// The next admitted peer; nothing once the listener is finished.
    std::function<runtime::asio::awaitable<std::optional<IncomingGatewayPeer>>()> next;
    /// Ends the listener and drops waiting peers; any thread.
    std::function<void()> close;
    std::function<runtime::asio::awaitable<void>()> stop;
    /// Reloads the policy that decides which peers are admitted.
    std::function<runtime::asio::awaitable<void>()> refreshPolicy;
};

}  // namespace vantely

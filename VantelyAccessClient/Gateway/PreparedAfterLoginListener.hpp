#pragma once

#include <functional>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Gateway/IncomingGatewayPeer.hpp"

namespace vantely {

/// How the after-login worker drives one listener it prepared. The closures
/// may be called from any thread.
struct PreparedAfterLoginListener {
    /// Listens; returns once ready.
    std::function<runtime::asio::awaitable<void>()> start;
    /// The next accepted, authenticated peer; nothing once the listener has closed.
    std::function<runtime::asio::awaitable<std::optional<IncomingGatewayPeer>>()> next;
    /// Ends the listener at once and drops waiting peers; also while `next`
    /// waits, and any number of times.
    std::function<void()> close;
    /// Stops the listener and returns once it has ended.
    std::function<runtime::asio::awaitable<void>()> stop;
    /// Reloads the policy that decides which peers are admitted.
    std::function<runtime::asio::awaitable<void>()> refreshPolicy;
};

}  // namespace vantely

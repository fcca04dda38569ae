#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkMappingProtocol/MappingDemandSpec.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"

namespace vantely {

/// One listener's scope in the mapping client's book, for as long as the
/// listener's routing runs: declares the listener's demands, tells whether
/// the book still holds them, and takes them back when the listener goes,
/// within a bound on an orderly stop and in the background when dropped
/// without one. A declaration that ends after the scope was closed is
/// released at once, so it never stays behind in the book.
///
/// Any thread; `closed` is the only state and is never held across a wait.
class ListenerMappingScope {
public:
    /// Routing makes every scope with this stop bound.
    static constexpr runtime::Clock::duration routingStopBound = std::chrono::seconds(2);

    /// Draws the scope's id. `clock` times stop()'s bound; `executor` runs
    /// the releases nobody awaits.
    ListenerMappingScope(std::shared_ptr<MappingServiceClient> client, runtime::Clock::duration stopBound,
                         runtime::Clock clock, runtime::asio::any_io_executor executor);
    /// Releases the scope in the background when the client still holds it.
    ~ListenerMappingScope();
    ListenerMappingScope(const ListenerMappingScope&) = delete;
    ListenerMappingScope& operator=(const ListenerMappingScope&) = delete;

    UUID id() const { return id_; }

    /// Declares the listener's demands; the service's state after it, or
    /// nothing when the scope is closed or the declaration failed. Never throws
    /// (except TaskCancelled).
    runtime::asio::awaitable<std::optional<MappingStateSnapshot>> declare(std::vector<MappingDemandSpec> demands);
    /// Whether the scope is open and the client's book holds it.
    runtime::asio::awaitable<bool> isDeclared();
    /// Closes the scope; contacts nobody.
    void close();
    /// Closes the scope and releases it; returns when the release ended or
    /// the stop bound passed, whichever is first (the release goes on). Each
    /// call releases again. Never throws.
    runtime::asio::awaitable<void> stop();

private:
    const std::shared_ptr<MappingServiceClient> client_;
    const UUID id_;
    const runtime::Clock::duration stopBound_;
    const runtime::Clock clock_;
    const runtime::asio::any_io_executor executor_;
    runtime::LockedState<bool> closed_;
};

}  // namespace vantely

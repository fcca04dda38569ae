#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/PathScopedCache.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"

// A process-wide cache of the kind of route that reaches each remote
// address. Answers come from the cache at once; lookups run in the
// background, at most 4 at a time, and the whole cache is dropped when the
// network path changes. Datagram sockets register as its users.

namespace vantely {

class TraversalRoutes : public std::enable_shared_from_this<TraversalRoutes> {
public:
    using Resolve = std::function<runtime::asio::awaitable<std::optional<PeerRouteKind>>(std::string address)>;

    static constexpr auto knownResultLifetime = std::chrono::seconds(5);
    static constexpr auto knownResultRefresh = std::chrono::seconds(4);
    static constexpr auto absentResultRetry = std::chrono::seconds(1);
    static constexpr std::size_t largestLookupCount = 4;
    static constexpr std::size_t largestEntryCount = 128;

    struct Options {
        Resolve resolve;
        /// Watch the network path while there are users, and drop the cache when it changes.
        bool monitorsNetwork = false;
        runtime::asio::any_io_executor executor;
        /// Ages results; the virtual clock in tests.
        runtime::Clock clock = runtime::Clock::continuous();
    };

    static std::shared_ptr<TraversalRoutes> create(Options options);
    /// The process-wide cache: looks routes up in the kernel and watches the path.
    static const std::shared_ptr<TraversalRoutes>& shared();

    UUID addUser();
    /// The last user stops the monitor and every lookup and empties the cache.
    void removeUser(const UUID& user);
    /// Drops every cached kind and cancels running lookups.
    void invalidate();
    /// The cached kind for `address`, or nothing; never waits, may start a
    /// lookup. Nothing, and no lookup, for an unregistered user.
    std::optional<PeerRouteKind> routeKind(const std::string& address, const UUID& user);

private:
    using Instant = runtime::ContinuousInstant;
    struct Entry {
        std::optional<PeerRouteKind> route;
        Instant checked;
        /// The lookup running for this address, if any.
        runtime::Task<void> task;
    };
    using Cache = PathScopedCache<Entry>;
    using State = Cache::State;

    explicit TraversalRoutes(Options options);
    runtime::Task<void> startLookup(const std::string& address, const UUID& generation);
    void store(const std::string& address, const UUID& generation, std::optional<PeerRouteKind> route);

    Options options_;
    Cache cache_;
};

/// The kernel's answer: the kind of the link a packet to `address` (a
/// numeric literal) leaves by; nothing for anything else.
runtime::asio::awaitable<std::optional<PeerRouteKind>> lookUpRouteKind(std::string address);

}  // namespace vantely

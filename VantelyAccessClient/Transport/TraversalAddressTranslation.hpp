#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/PathScopedCache.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// The per-process cache of NAT64 equivalents of IPv4 peers that every
// traversal datagram socket consults on each send and receive. Sends never
// wait for a lookup: they use what is cached and refreshes run in the
// background, at most 4 at a time; the cache is dropped when the network
// path changes and when its last user leaves.

namespace vantely {

class TraversalAddressTranslation : public std::enable_shared_from_this<TraversalAddressTranslation> {
public:
    using Resolve = std::function<runtime::asio::awaitable<std::optional<std::string>>(std::string ipv4)>;
    using Instant = runtime::ContinuousInstant;

    static constexpr auto freshness = std::chrono::seconds(30);
    static constexpr auto usedResolution = std::chrono::milliseconds(100);
    static constexpr std::size_t largestRefreshCount = 4;
    static constexpr std::size_t largestEntryCount = 128;

    struct Options {
        Resolve resolve;
        bool monitorsNetwork = false;
        runtime::asio::any_io_executor executor;
        /// The clock that refreshes stamp their results with.
        runtime::Clock clock = runtime::Clock::continuous();
    };

    static std::shared_ptr<TraversalAddressTranslation> create(Options options);
    /// The process-wide translation: the system's NAT64 answers over UDP,
    /// watching the network path.
    static const std::shared_ptr<TraversalAddressTranslation>& shared();

    UUID addUser();
    /// The last user's departure drops everything, monitor included.
    void removeUser(const UUID& user);
    /// The endpoint to send to now (IPv4 address as given, its cached
    /// equivalent when there is one); may start a background refresh.
    TraversalEndpoint translate(const TraversalEndpoint& endpoint, const UUID& user, Instant now);
    /// The cached equivalent, never starting a lookup.
    TraversalEndpoint cachedTranslation(const TraversalEndpoint& endpoint, const UUID& user);
    /// The IPv4 endpoint whose equivalent `source` is, or `source` unchanged.
    TraversalEndpoint reverseTranslation(const TraversalEndpoint& source, const UUID& user);
    void invalidate();

private:
    struct Entry {
        std::optional<std::string> translated;
        Instant checked;
        Instant used;
        runtime::Task<void> task;
    };
    using Cache = PathScopedCache<Entry>;
    using State = Cache::State;

    explicit TraversalAddressTranslation(Options options);
    runtime::Task<void> startRefresh(const std::string& address, std::uint16_t port, const UUID& generation);
    void store(const std::string& address, const UUID& generation, std::optional<std::string> translated);

    Options options_;
    Cache cache_;
};

}  // namespace vantely

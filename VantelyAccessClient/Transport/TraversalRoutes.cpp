/*
 * Serves route kinds from a map kept under the cache's lock and refills that map from background
 * tasks. routeKind decides under the lock whether an entry is usable, due for a refresh or
 * missing, and may start a lookup. The lookup ends in store, which takes the lock again and writes
 * the answer. The generation handed to a lookup ties its answer to the state it was started under,
 * so a late answer does not land in a newer one.
 */
#include "VantelyAccessClient/Transport/TraversalRoutes.hpp"

#include <algorithm>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/RouteLookup.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<TraversalRoutes> TraversalRoutes::create(Options options) {
    return std::shared_ptr<TraversalRoutes>(new TraversalRoutes(std::move(options)));
}

const std::shared_ptr<TraversalRoutes>& TraversalRoutes::shared() {
    static const auto instance = create({lookUpRouteKind, true, traversalExecutor(), runtime::Clock::continuous()});
    return instance;
}

// options_ is declared before cache_, so it is already built when cache_ reads the flag and the
// executor from it.
TraversalRoutes::TraversalRoutes(Options options)
    : options_(std::move(options)),
      cache_(options_.monitorsNetwork, options_.executor, Cache::FirstPath::invalidates) {}

UUID TraversalRoutes::addUser() { return cache_.addUser(weak_from_this()); }

void TraversalRoutes::removeUser(const UUID& user) { cache_.removeUser(user); }

void TraversalRoutes::invalidate() { cache_.invalidate(); }

std::optional<PeerRouteKind> TraversalRoutes::routeKind(const std::string& address, const UUID& user) {
    auto now = options_.clock.now();
    return cache_.withLock([&](State& state) -> std::optional<PeerRouteKind> {
        if (!state.users.count(user)) return std::nullopt;
        std::optional<PeerRouteKind> result;
        auto found = state.entries.find(address);
        if (found != state.entries.end()) {
            const auto& entry = found->second;
            auto age = now - entry.checked;
            // A known kind aged 4.5 s is still returned while a refresh starts; from 5 s on
            // nothing is returned until the lookup stores. An address without a kind is looked up
            // again after 1 s.
            if (entry.route && age < knownResultLifetime) result = entry.route;
            bool fresh = entry.route ? age < knownResultRefresh : age < absentResultRetry;
            if (fresh || entry.task) return result;
        }
        auto running = std::count_if(state.entries.begin(), state.entries.end(),
                                     [](const auto& item) { return bool(item.second.task); });
        // At the limit the caller still gets the older kind, if it has one, and a later call tries
        // the lookup again.
        if (static_cast<std::size_t>(running) >= largestLookupCount) return result;
        // Only a new address needs room. Entries with a running task are passed over; at most 3 of
        // the 128 can have one here, so an idle entry is found.
        if (found == state.entries.end() && state.entries.size() >= largestEntryCount) {
            auto oldest = state.entries.end();
            for (auto it = state.entries.begin(); it != state.entries.end(); ++it)
                if (!it->second.task && (oldest == state.entries.end() || it->second.checked < oldest->second.checked))
                    oldest = it;
            if (oldest != state.entries.end()) state.entries.erase(oldest);
        }
        // The old kind keeps its old time during a refresh, so it goes on ageing and cannot
        // outlive its 5 s because a lookup is slow.
        Entry updated{found != state.entries.end() ? found->second.route : std::nullopt,
                      found != state.entries.end() ? found->second.checked : now,
                      startLookup(address, state.generation)};
        state.entries[address] = std::move(updated);
        return result;
    });
}

runtime::Task<void> TraversalRoutes::startLookup(const std::string& address, const UUID& generation) {
    // Held weakly, so a running lookup does not keep the cache alive.
    std::weak_ptr<TraversalRoutes> weak = weak_from_this();
    auto resolve = options_.resolve;
    return runtime::spawn(options_.executor, [weak, resolve, address, generation]() -> asio::awaitable<void> {
        auto token = co_await runtime::currentCancellation();
        auto lookup = resolve(address);
        auto route = co_await std::move(lookup);
        if (token.isCancelled()) co_return;
        if (auto self = weak.lock()) self->store(address, generation, route);
    });
}

void TraversalRoutes::store(const std::string& address, const UUID& generation, std::optional<PeerRouteKind> route) {
    auto now = options_.clock.now();
    cache_.withLock([&](State& state) {
        // An answer from an earlier generation, or one arriving after the last user left, is
        // dropped.
        if (state.generation != generation || state.users.empty()) return;
        // The empty task marks the lookup as finished, which frees its place among the 4 and
        // allows the next refresh.
        state.entries[address] = Entry{route, now, {}};
    });
}

asio::awaitable<std::optional<PeerRouteKind>> lookUpRouteKind(std::string address) {
    auto bytes = numericAddressBytes(address);
    if (!bytes) co_return std::nullopt;
    // An IPv4-mapped literal is routed as the IPv4 address it carries.
    if (embedsIPv4Address(*bytes)) bytes->erase(bytes->begin(), bytes->begin() + 12);
    auto link = net::outgoingLink(*bytes);
    if (!link) co_return std::nullopt;
    co_return peerRouteKind(net::NetworkPath{true, {{link->name, link->kind}}, {}});
}

}  // namespace vantely

/*
 * Caches the kind of route to each peer address and looks it up in the background. routeKind()
 * answers from the cache and, for a missing or ageing entry, starts a task whose result store()
 * writes under the same lock. Users registered with addUser() keep the cache and its network
 * monitor in use; removing the last one resets the state. A changed network path leads to
 * invalidate(), which renews the generation so that older lookups can no longer store.
 */
#include "VantelyAccessClient/Traversal/TraversalRoutes.hpp"

#include <algorithm>
#include <vector>

#include "Platform/Net/RouteLookup.hpp"
#include "VantelyAccessClient/Transport/AddressRules.hpp"
#include "VantelyAccessClient/Transport/BackgroundExecutors.hpp"

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<TraversalRoutes> TraversalRoutes::create(Options options) {
    return std::shared_ptr<TraversalRoutes>(new TraversalRoutes(std::move(options)));
}

const std::shared_ptr<TraversalRoutes>& TraversalRoutes::shared() {
    static const auto instance = create({lookUpRouteKind, true, traversalExecutor(), runtime::Clock::monotonic()});
    return instance;
}

TraversalRoutes::TraversalRoutes(Options options) : options_(std::move(options)) {}

UUID TraversalRoutes::addUser() {
    auto user = UUID::random();
    bool startMonitor = state_.withLock([&](State& state) {
        state.users.insert(user);
        return options_.monitorsNetwork && !state.monitor;
    });
    if (!startMonitor) return user;
    // The state owns the monitor, so a strong reference in its callback would form a cycle and
    // keep the cache alive.
    std::weak_ptr<TraversalRoutes> weak = weak_from_this();
    auto monitor = std::make_shared<net::PathMonitor>(options_.executor, [weak](const net::NetworkPath& path) {
        if (auto self = weak.lock()) self->pathChanged(path);
    });
    // Another first user may have raced us here; the monitor that lost is stopped.
    auto unused = state_.withLock([&](State& state) {
        if (state.monitor || state.users.empty()) return monitor;
        state.monitor = monitor;
        return std::shared_ptr<net::PathMonitor>();
    });
    if (unused) unused->cancel();
    return user;
}

void TraversalRoutes::removeUser(const UUID& user) {
    auto retired = state_.withLock([&](State& state) -> std::optional<State> {
        state.users.erase(user);
        if (!state.users.empty()) return std::nullopt;
        // Moves the monitor and the entries out in one step, so that they are cancelled after the
        // lock is released.
        return std::exchange(state, State{});
    });
    if (!retired) return;
    if (retired->monitor) retired->monitor->cancel();
    for (auto& [address, entry] : retired->entries) entry.task.cancel();
}

void TraversalRoutes::invalidate() {
    auto lookups = state_.withLock([](State& state) {
        std::vector<runtime::Task<void>> running;
        for (auto& [address, entry] : state.entries)
            if (entry.task) running.push_back(entry.task);
        // A lookup already past its cancellation check may still reach store(); the new generation
        // makes its answer be ignored there.
        state.generation = UUID::random();
        state.entries.clear();
        return running;
    });
    for (auto& task : lookups) task.cancel();
}

void TraversalRoutes::pathChanged(const net::NetworkPath& path) {
    bool changed = state_.withLock([&](State& state) {
        if (state.users.empty() || state.path == path) return false;
        state.path = path;
        return true;
    });
    if (changed) invalidate();
}

// Does not wait for a lookup: a caller that gets nothing has to ask again later. An unregistered
// user gets nothing and starts no lookup.
std::optional<PeerRouteKind> TraversalRoutes::routeKind(const std::string& address, const UUID& user) {
    auto now = options_.clock.now();
    return state_.withLock([&](State& state) -> std::optional<PeerRouteKind> {
        if (!state.users.count(user)) return std::nullopt;
        std::optional<PeerRouteKind> result;
        auto found = state.entries.find(address);
        if (found != state.entries.end()) {
            const auto& entry = found->second;
            auto age = now - entry.checked;
            // Two ages count for a known route: below knownResultLifetime it is returned, and from
            // knownResultRefresh on it is looked up again, so an ageing route can still be served
            // while its successor is on the way.
            if (entry.route && age < knownResultLifetime) result = entry.route;
            // An entry without a route records a lookup that found nothing, or one still running;
            // absentResultRetry spaces out the repeats.
            bool fresh = entry.route ? age < knownResultRefresh : age < absentResultRetry;
            if (fresh || entry.task) return result;
        }
        auto running = std::count_if(state.entries.begin(), state.entries.end(),
                                     [](const auto& item) { return bool(item.second.task); });
        // At the limit the request is not queued; a later call tries again.
        if (static_cast<std::size_t>(running) >= largestLookupCount) return result;
        if (found == state.entries.end() && state.entries.size() >= largestEntryCount) {
            // Makes room by dropping the entry checked longest ago, passing over those being
            // looked up. With entries checked at 10, 20 and 30 and a lookup running for the first,
            // the one at 20 goes.
            auto oldest = state.entries.end();
            for (auto it = state.entries.begin(); it != state.entries.end(); ++it)
                if (!it->second.task && (oldest == state.entries.end() || it->second.checked < oldest->second.checked))
                    oldest = it;
            if (oldest != state.entries.end()) state.entries.erase(oldest);
        }
        // The old route and its check time carry over, so the address keeps answering, and ageing,
        // during the lookup. A new address starts with no route.
        Entry updated{found != state.entries.end() ? found->second.route : std::nullopt,
                      found != state.entries.end() ? found->second.checked : now,
                      startLookup(address, state.generation)};
        state.entries[address] = std::move(updated);
        return result;
    });
}

runtime::Task<void> TraversalRoutes::startLookup(const std::string& address, const UUID& generation) {
    std::weak_ptr<TraversalRoutes> weak = weak_from_this();
    // The task gets its own copy of the resolver and a weak reference, so a slow lookup does not
    // keep the cache alive.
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
    state_.withLock([&](State& state) {
        if (state.generation != generation || state.users.empty()) return;
        // The empty task marks the lookup as finished and frees its place in the count routeKind()
        // makes. A lookup that found nothing replaces an earlier route.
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
    // A path holding just this link makes peerRouteKind() judge the route to this address and not
    // the machine's other links.
    co_return peerRouteKind(net::NetworkPath{true, {{link->name, link->kind}}, {}});
}

}  // namespace vantely

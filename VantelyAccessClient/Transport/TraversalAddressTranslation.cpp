/*
 * Maps IPv4 peer addresses to their NAT64 equivalents and back, through one locked table keyed by
 * the IPv4 text. A send calls translate, which answers from the table without waiting and starts a
 * refresh task when the entry is missing or stale; the task runs the resolver, and store writes
 * the outcome for later sends. Received sources go the other way through reverseTranslation. A
 * user must be registered with addUser first, since for an unknown one endpoints pass through
 * unchanged. Each refresh carries the generation it began under, and its result is dropped if the
 * table has since moved to another.
 */
#include "VantelyAccessClient/Transport/TraversalAddressTranslation.hpp"

#include <algorithm>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Transport/NumericAddressResolver.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

constexpr int udpProtocol = 17;

/// A resolver answer worth caching: an IPv6 literal that may be sent to,
/// rewritten in the one text form; nothing for port 0.
std::optional<std::string> validatedTranslation(const std::optional<std::string>& answer, std::uint16_t port) {
    if (!answer || port == 0) return std::nullopt;
    auto bytes = numericAddressBytes(*answer);
    if (!bytes) return std::nullopt;
    return NumericAddressResolver::usableIPv6Text(*bytes);
}

}  // namespace

// The private constructor is out of std::make_shared's reach, hence the plain new. Shared
// ownership is required, because addUser and startRefresh rely on weak_from_this.
std::shared_ptr<TraversalAddressTranslation> TraversalAddressTranslation::create(Options options) {
    return std::shared_ptr<TraversalAddressTranslation>(new TraversalAddressTranslation(std::move(options)));
}

const std::shared_ptr<TraversalAddressTranslation>& TraversalAddressTranslation::shared() {
    static const auto instance = create({
        [](std::string ipv4) { return NumericAddressResolver::ipv6Equivalent(std::move(ipv4), udpProtocol); },
        true,
        traversalExecutor(),
        runtime::Clock::continuous(),
    });
    return instance;
}

// cache_ reads options_ and not the moved-from parameter, so options_ must stay declared before
// cache_ in the class.
TraversalAddressTranslation::TraversalAddressTranslation(Options options)
    : options_(std::move(options)),
      cache_(options_.monitorsNetwork, options_.executor, Cache::FirstPath::adopted) {}

UUID TraversalAddressTranslation::addUser() { return cache_.addUser(weak_from_this()); }

void TraversalAddressTranslation::removeUser(const UUID& user) { cache_.removeUser(user); }

void TraversalAddressTranslation::invalidate() { cache_.invalidate(); }

TraversalEndpoint TraversalAddressTranslation::translate(const TraversalEndpoint& endpoint, const UUID& user,
                                                         Instant now) {
    return cache_.withLock([&](State& state) {
        if (!state.users.count(user)) return endpoint;
        auto found = state.entries.find(endpoint.address);
        TraversalEndpoint answer = endpoint;
        if (found != state.entries.end()) {
            auto& entry = found->second;
            if (entry.translated) answer.address = *entry.translated;
            // The stamp moves in steps of at least 100 ms: sends at 0, 40 and 110 ms leave it at
            // 0, 0 and 110. The eviction below ranks entries by it.
            if (now - entry.used >= usedResolution) entry.used = now;
            // A lookup that found nothing also counts as fresh for 30 seconds, so an address
            // without an equivalent is not looked up on every send.
            if (entry.task || now - entry.checked < freshness) return answer;
        }
        auto refreshing = std::count_if(state.entries.begin(), state.entries.end(),
                                        [](const auto& item) { return bool(item.second.task); });
        // With four refreshes running, a new address goes out untranslated and unrecorded, and a
        // later send tries again.
        if (static_cast<std::size_t>(refreshing) >= largestRefreshCount) return answer;
        // Entries with a task are passed over. At most three can have one here, so a full table of
        // 128 has an idle entry to drop.
        if (found == state.entries.end() && state.entries.size() >= largestEntryCount) {
            auto idlest = state.entries.end();
            for (auto it = state.entries.begin(); it != state.entries.end(); ++it)
                if (!it->second.task && (idlest == state.entries.end() || it->second.used < idlest->second.used))
                    idlest = it;
            if (idlest != state.entries.end()) state.entries.erase(idlest);
            found = state.entries.end();
        }
        // The old translation stays in use while the refresh runs. The lock is held throughout, so
        // a task that finishes early on another thread waits in store and its result replaces this
        // entry, not the reverse.
        Entry refreshed{found != state.entries.end() ? found->second.translated : std::nullopt,
                        found != state.entries.end() ? found->second.checked : now, now,
                        startRefresh(endpoint.address, endpoint.port, state.generation)};
        state.entries[endpoint.address] = std::move(refreshed);
        return answer;
    });
}

TraversalEndpoint TraversalAddressTranslation::cachedTranslation(const TraversalEndpoint& endpoint, const UUID& user) {
    return cache_.withLock([&](State& state) {
        if (!state.users.count(user)) return endpoint;
        auto found = state.entries.find(endpoint.address);
        if (found == state.entries.end() || !found->second.translated) return endpoint;
        return TraversalEndpoint{*found->second.translated, endpoint.port};
    });
}

TraversalEndpoint TraversalAddressTranslation::reverseTranslation(const TraversalEndpoint& source, const UUID& user) {
    // Stored equivalents are IPv6 text, so a source without a colon cannot match and needs no
    // lock.
    if (source.address.find(':') == std::string::npos) return source;
    return cache_.withLock([&](State& state) {
        if (!state.users.count(user)) return source;
        for (const auto& [address, entry] : state.entries)
            if (entry.translated == source.address) return TraversalEndpoint{address, source.port};
        return source;
    });
}

runtime::Task<void> TraversalAddressTranslation::startRefresh(const std::string& address, std::uint16_t port,
                                                                const UUID& generation) {
    // The task holds only a weak pointer and its own copy of the resolver, so a slow lookup does
    // not keep the cache alive.
    std::weak_ptr<TraversalAddressTranslation> weak = weak_from_this();
    auto resolve = options_.resolve;
    return runtime::spawn(options_.executor, [weak, resolve, address, port, generation]() -> asio::awaitable<void> {
        auto token = co_await runtime::currentCancellation();
        auto lookup = resolve(address);
        auto answer = co_await std::move(lookup);
        if (token.isCancelled()) co_return;
        if (auto self = weak.lock()) self->store(address, generation, validatedTranslation(answer, port));
    });
}

void TraversalAddressTranslation::store(const std::string& address, const UUID& generation,
                                        std::optional<std::string> translated) {
    auto now = options_.clock.now();
    cache_.withLock([&](State& state) {
        if (state.generation != generation || state.users.empty()) return;
        // The empty task ends the refresh and frees its place among the four. An empty translation
        // is stored too, replacing any earlier one.
        state.entries[address] = Entry{std::move(translated), now, now, {}};
    });
}

}  // namespace vantely

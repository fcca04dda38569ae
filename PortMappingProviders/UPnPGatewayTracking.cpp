/*
 * currentMapper decides under the lock and waits outside it: it returns the cached mapper, joins a
 * running search, starts one, or comes back empty during the back-off. A search task leaves its
 * answer in a slot shared with its callers, and the first caller back from the join copies it into
 * the cached state. forgetMapper empties that cache again without touching the back-off time.
 */
#include "PortMappingProviders/UPnPGatewayTracking.hpp"

namespace vantely {

namespace {

/// Every failure of a search counts as nothing found.
runtime::asio::awaitable<void> upnpRunSearch(UPnPGatewayTracking::Discover discover,
                                             std::shared_ptr<std::optional<UPnPMapperFunctions>> result) {
    try {
        std::optional<UPnPMapperFunctions> found = co_await discover();
        *result = std::move(found);
    } catch (...) {
        *result = std::nullopt;
    }
}

}  // namespace

UPnPGatewayTracking::UPnPGatewayTracking(Discover discover, runtime::Clock::duration rediscoveryInterval,
                                         runtime::Clock clock, runtime::asio::any_io_executor executor)
    : discover_(std::move(discover)),
      rediscoveryInterval_(rediscoveryInterval),
      clock_(std::move(clock)),
      executor_(std::move(executor)) {}

UPnPGatewayTracking::Decision UPnPGatewayTracking::decide(State& state, runtime::ContinuousInstant now) {
    if (state.mapper) return {state.mapper, std::nullopt};
    // A finished search whose callers were all cancelled also waits here, for the next caller to
    // collect its result.
    if (state.search) return {std::nullopt, state.search};
    // Counted from the search's start and not reset by forgetMapper: with a 60 s interval, a
    // search begun at 0 s and a mapper forgotten at 30 s mean an empty answer until 60 s.
    if (state.searchedAt && now - *state.searchedAt < rediscoveryInterval_) return {};
    auto result = std::make_shared<std::optional<UPnPMapperFunctions>>();
    Search search{runtime::spawn(executor_, upnpRunSearch(discover_, result)), result};
    state.search = search;
    state.searchedAt = now;
    return {std::nullopt, std::move(search)};
}

runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> UPnPGatewayTracking::currentMapper() {
    const runtime::ContinuousInstant now = clock_.now();
    // Spawning only posts the search, so it may happen under the lock: two
    // callers must never both start one.
    Decision decision = state_.withLock([&](State& state) { return decide(state, now); });
    if (!decision.join) co_return decision.mapper;
    const Search search = std::move(*decision.join);
    co_await search.task.join();
    std::optional<UPnPMapperFunctions> found = *search.result;
    state_.withLock([&](State& state) {
        // Only the first caller back stores the result; a later search's state stays.
        if (!state.search || state.search->result != search.result) return;
        state.search.reset();
        state.mapper = found;
    });
    co_return found;
}

void UPnPGatewayTracking::forgetMapper(const UPnPMapperFunctions& mapper) {
    state_.withLock([&](State& state) {
        if (state.mapper && state.mapper->identity == mapper.identity) state.mapper.reset();
    });
}

std::optional<UPnPMapperFunctions> UPnPGatewayTracking::cachedMapper() const {
    return state_.withLock([](const State& state) { return state.mapper; });
}

}  // namespace vantely

#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "PortMappingProviders/UPnPMapperFunctions.hpp"

// The gateway of one adapter's network generation: found on first use
// (a search takes seconds, so planning never waits for one), cached for the
// rest of the generation, one search shared by every caller that arrives
// while it runs, no new search within the rediscovery interval of the last
// one's start, and a cached mapper forgotten once its gateway stopped
// answering. A search that found nothing backs off like one that failed.

namespace vantely {

class UPnPGatewayTracking {
public:
    /// Searches the generation's router; absent when nothing usable was found.
    using Discover = std::function<runtime::asio::awaitable<std::optional<UPnPMapperFunctions>>()>;

    /// Searches run as tasks on `executor`; `clock` measures the back-off.
    UPnPGatewayTracking(Discover discover, runtime::Clock::duration rediscoveryInterval, runtime::Clock clock,
                        runtime::asio::any_io_executor executor);

    /// The mapper to use now: the cached one, the result of the search in
    /// flight or of a new one, or absent while backing off. Never throws but
    /// for the caller's cancellation; a cancelled caller leaves the search running.
    runtime::asio::awaitable<std::optional<UPnPMapperFunctions>> currentMapper();
    /// Drops the cached mapper when it is `mapper`'s gateway (same identity).
    void forgetMapper(const UPnPMapperFunctions& mapper);
    /// The cached mapper, without searching.
    std::optional<UPnPMapperFunctions> cachedMapper() const;

private:
    /// One search: its task and the result it leaves before it ends.
    struct Search {
        runtime::Task<void> task;
        std::shared_ptr<std::optional<UPnPMapperFunctions>> result;
    };
    struct State {
        std::optional<UPnPMapperFunctions> mapper;
        std::optional<Search> search;
        std::optional<runtime::ContinuousInstant> searchedAt;
    };
    /// What the lock decided: a mapper at once, or a search to join.
    struct Decision {
        std::optional<UPnPMapperFunctions> mapper;
        std::optional<Search> join;
    };

    Decision decide(State& state, runtime::ContinuousInstant now);

    Discover discover_;
    runtime::Clock::duration rediscoveryInterval_;
    runtime::Clock clock_;
    runtime::asio::any_io_executor executor_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely

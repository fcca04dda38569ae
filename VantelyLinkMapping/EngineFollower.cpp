/*
 * Runs the engine's follow in an endless loop that only an exception ends, whether it comes from
 * the follow or from the sleep after it.
 */
#include "VantelyLinkMapping/EngineFollower.hpp"

#include <algorithm>
#include <utility>

#include "VantelyLinkMapping/MappingServiceTimings.hpp"

namespace vantely {

runtime::asio::awaitable<void> followUntilCancelled(std::shared_ptr<MappingEngine> engine, ProviderSelection selection,
                                                    runtime::Clock clock) {
    auto pause = mapping_service_timings::followRestartFirst;
    for (;;) {
        auto following = engine->follow(selection);
        co_await std::move(following);
        // A cancelled task's sleep throws, which ends the loop.
        auto sleeping = clock.sleep(pause);
        co_await std::move(sleeping);
        // The pauses run 1, 2, 4, 8, 16, 32, 60 s and never shrink again, even after a long
        // follow.
        pause = std::min(pause * 2, mapping_service_timings::followRestartLimit);
    }
}

}  // namespace vantely

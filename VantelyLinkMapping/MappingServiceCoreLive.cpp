/*
 * Assembles a core that runs on the real engine: the continuous clock, the service's timing
 * constants and an opener yielding a CoordinatorEngine go to make as one Settings value, next to
 * the caller's role and callbacks.
 */
#include <utility>

#include "VantelyLinkMapping/CoordinatorEngine.hpp"
#include "VantelyLinkMapping/MappingServiceCore.hpp"
#include "VantelyLinkMapping/MappingServiceTimings.hpp"

namespace vantely {

std::shared_ptr<MappingServiceCore> MappingServiceCore::live(const runtime::asio::any_io_executor& executor,
                                                             MappingClientRole role, files::UserEnvironment environment,
                                                             std::function<void(const MappingStateSnapshot&)> publish,
                                                             std::function<void(bool)> activity) {
    // The closure owns the environment, so the engine can be opened after this function has
    // returned. The coroutine reads it through the closure, which must therefore stay alive until
    // the opening has finished.
    auto open = [environment = std::move(environment)](
                    MappingClientRole opened) -> runtime::asio::awaitable<std::shared_ptr<MappingEngine>> {
        auto opening = CoordinatorEngine::openForRole(opened, environment);
        // Naming the type converts the result to the interface pointer that the opener is declared
        // to return.
        std::shared_ptr<MappingEngine> engine = co_await std::move(opening);
        co_return engine;
    };
    return make(executor, Settings{
                              .clock = runtime::Clock::continuous(),
                              .idleRecheck = mapping_service_timings::idleRecheck,
                              .idleFollowLimit = mapping_service_timings::idleFollowLimit,
                              .publish = std::move(publish),
                              .activity = std::move(activity),
                              .open = std::move(open),
                              .role = role,
                          });
}

}  // namespace vantely

#include "Platform/IPC/ServiceSpawn.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "Platform/Files/ProcessSpawn.hpp"

namespace vantely::ipc {
namespace {

/// How often the starter's exit is looked for.
constexpr runtime::Clock::duration starterPollInterval = std::chrono::milliseconds(10);

/// The spawned starter's pid, or nothing when it could not be started.
std::optional<pid_t> spawnStarter(std::vector<std::string> argv, const files::UserEnvironment& environment) {
    if (argv.empty()) return std::nullopt;
    // The service looks in the runtime directory the client looked in.
    auto variables = files::environmentWith({{"XDG_RUNTIME_DIR", environment.runtimeDirectory}});
    try {
        return files::spawnFreshProgram({.argv = std::move(argv),
                                         .environment = std::move(variables),
                                         .detachment = files::SpawnDetachment::ownSession});
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace

runtime::asio::awaitable<void> spawnService(std::vector<std::string> argv, files::UserEnvironment environment,
                                            runtime::Clock clock) {
    std::optional<pid_t> starter = spawnStarter(argv, environment);
    if (!starter) co_return;
    const auto giveUp = clock.now() + serviceStartLimit;
    while (true) {
        pid_t ended = ::waitpid(*starter, nullptr, WNOHANG);
        if (ended == *starter || (ended < 0 && errno != EINTR) || clock.now() >= giveUp) co_return;
        co_await clock.sleep(starterPollInterval);
    }
}

}  // namespace vantely::ipc

#include "Platform/IPC/ServiceSpawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

extern char** environ;

namespace vantely::ipc {
namespace {

/// How often the starter's exit is looked for.
constexpr runtime::Clock::duration starterPollInterval = std::chrono::milliseconds(10);

constexpr std::string_view runtimeVariable = "XDG_RUNTIME_DIR=";

/// This process's environment, with the runtime directory the client looked in.
std::vector<std::string> serviceEnvironment(const files::UserEnvironment& environment) {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view variable(*entry);
        if (!variable.starts_with(runtimeVariable)) variables.emplace_back(variable);
    }
    if (environment.runtimeDirectory) variables.push_back(std::string(runtimeVariable) + *environment.runtimeDirectory);
    return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& string : strings) pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

/// The spawned starter's pid, or nothing when it could not be started.
std::optional<pid_t> spawnStarter(std::vector<std::string> argv, const files::UserEnvironment& environment) {
    if (argv.empty()) return std::nullopt;
    std::vector<std::string> variables = serviceEnvironment(environment);
    std::vector<char*> arguments = pointersTo(argv);
    std::vector<char*> environmentPointers = pointersTo(variables);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsOwner(
        &actions, ::posix_spawn_file_actions_destroy);
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesOwner(&attributes,
                                                                                    ::posix_spawnattr_destroy);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Descriptors are close-on-exec already; this also covers a library's that are not.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // The service's signals start as a fresh program's, whatever the client ignores or blocks.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (::posix_spawn(&pid, arguments[0], &actions, &attributes, arguments.data(), environmentPointers.data()) != 0)
        return std::nullopt;
    return pid;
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

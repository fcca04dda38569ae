#pragma once

#include <string>
#include <vector>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// Starting a local service that nobody serves yet: its starter process runs
// in a session of its own, with this process's environment (the runtime
// directory the client looked in), its standard streams on /dev/null and no
// other descriptor of ours, and exits once its service listens.

namespace vantely::ipc {

/// How long a client waits for the starter to exit; a service that takes
/// longer to listen counts as unavailable this time.
inline constexpr runtime::Clock::duration serviceStartLimit = std::chrono::seconds(5);

/// Spawns `argv` (argv[0] a path) and waits, on `clock`, until it has exited
/// or serviceStartLimit has passed, whatever became of it: connecting after
/// tells whether a service listens.
runtime::asio::awaitable<void> spawnService(std::vector<std::string> argv, files::UserEnvironment environment,
                                            runtime::Clock clock);

}  // namespace vantely::ipc

#pragma once

// Starting other programs as fresh ones: no signal blocked or ignored, no
// descriptor inherited past the standard three, standard input and error on
// /dev/null. One place for what every spawner of this system must get right.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantely::files {

/// The NULL-ended pointer array exec and posix_spawn take, pointing into
/// `strings`, which must outlive it.
std::vector<char*> execPointers(std::vector<std::string>& strings);

/// One variable set (or, without a value, removed) on top of an environment.
struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;
};

/// This process's environment ("NAME=value" entries) with `changes` applied.
std::vector<std::string> environmentWith(const std::vector<EnvironmentChange>& changes);

/// What a spawned program is detached from.
enum class SpawnDetachment {
    /// A process group of its own, so the whole group can be ended.
    ownGroup,
    /// A session of its own, with no controlling terminal.
    ownSession,
};

struct SpawnRequest {
    /// The program (looked up on PATH when it holds no "/") and its arguments.
    std::vector<std::string> argv;
    /// Its whole environment; this process's when absent.
    std::optional<std::vector<std::string>> environment{};
    /// Where its standard output goes; /dev/null when absent.
    std::optional<int> output{};
    SpawnDetachment detachment = SpawnDetachment::ownGroup;
};

/// Starts the program and returns its pid, the caller's to reap; a
/// std::system_error with posix_spawn's error when it cannot be started.
pid_t spawnFreshProgram(const SpawnRequest& request);

}  // namespace vantely::files

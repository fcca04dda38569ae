#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/Login/LoginTimings.hpp"
#include "Platform/Runtime/Clock.hpp"

// Running the service manager's commands: an argv (argv[0] looked up on
// PATH, no shell) with standard input and error on /dev/null, standard
// output captured, and a time limit after which the command's process group
// is killed and reaped. The caller's thread waits for it.

namespace vantely::login {

struct CommandResult {
    /// The exit status, or 128 plus the signal that ended the command.
    int exitCode = -1;
    /// Standard output, its first commandOutputLimit bytes (the rest is read and dropped).
    std::string output;
    /// Killed at the time limit; exitCode is then that of the kill.
    bool timedOut = false;
};

/// Runs a command; the backends take one so tests can script the answers.
using CommandRunner = std::function<CommandResult(const std::vector<std::string>& argv)>;

/// Runs `argv` for at most `limit` on the continuous clock. Throws
/// std::system_error when the command cannot be started (ENOENT for a
/// program not found), std::invalid_argument for an empty argv.
CommandResult runCommand(const std::vector<std::string>& argv, runtime::Clock::duration limit = commandTimeLimit);

/// runCommand with commandTimeLimit, as the backends run commands live.
inline CommandRunner liveCommandRunner() {
    return [](const std::vector<std::string>& argv) { return runCommand(argv); };
}

}  // namespace vantely::login

#pragma once

#include <string>
#include <vector>

#include "Platform/Login/LoginItemDefinition.hpp"

namespace vantely::login {

/// Starts `argv` as a process of its own that this one never waits for:
/// through a double fork, in a new session, with standard streams on
/// /dev/null, no descriptor of ours past them, default signal handling, "/"
/// as its folder, and this process's environment with `environment` set on
/// top. argv[0] is a path, or a name looked up on PATH. Returns once the
/// program runs; throws std::system_error when it cannot be started (the
/// errno of the fork, or of the exec the new process tried).
void launchDetached(const std::vector<std::string>& argv, const std::vector<EnvironmentVariable>& environment);

}  // namespace vantely::login

#pragma once

// The command lines of the mapping service's processes in these tests: the
// test client `vantely-link` and the service `vantely-link-mapping` (a hard
// link of the real one) in one folder, as they are installed, so each
// passes the other's peer check.

#include <string>
#include <vector>

namespace vantely::testing {

inline std::string mappingClientExecutable() { return VANTELY_MAPPING_SERVICE_CLIENT; }
inline std::string mappingServiceExecutable() {
    const auto client = mappingClientExecutable();
    return client.substr(0, client.rfind('/')) + "/vantely-link-mapping";
}

/// `runner` (setpriv, say), then env(1) with `environment` (its arguments),
/// then `program`.
inline std::vector<std::string> mappingCommandIn(const std::vector<std::string>& environment,
                                                 const std::vector<std::string>& program,
                                                 const std::vector<std::string>& runner = {}) {
    std::vector<std::string> command = runner;
    command.push_back("env");
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

/// The test client for `role`, which starts the service with each of
/// `serviceArguments` added.
inline std::vector<std::string> mappingClientCommand(const std::vector<std::string>& environment,
                                                     const std::string& role,
                                                     const std::vector<std::string>& serviceArguments = {},
                                                     const std::vector<std::string>& runner = {}) {
    std::vector<std::string> program{mappingClientExecutable(), "--role", role};
    for (const auto& argument : serviceArguments) program.insert(program.end(), {"--service-argument", argument});
    return mappingCommandIn(environment, program, runner);
}

/// The service for `role` serving in the process itself, so a test sees its
/// exit status.
inline std::vector<std::string> mappingForegroundServiceCommand(const std::vector<std::string>& environment,
                                                                const std::string& role,
                                                                const std::vector<std::string>& runner = {}) {
    return mappingCommandIn(environment, {mappingServiceExecutable(), "--role", role, "--foreground"}, runner);
}

}  // namespace vantely::testing

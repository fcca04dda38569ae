#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Login/CommandRunner.hpp"

namespace vantely::login::testing {

/// A command's answer: its exit status and no output.
inline CommandResult exited(int exitCode) {
    CommandResult result;
    result.exitCode = exitCode;
    return result;
}

/// A service manager that answers from a script: every command it is given
/// is recorded, and answered by `answer` (exit 0, no output, unless told).
class ScriptedCommands {
public:
    std::function<CommandResult(const std::vector<std::string>&)> answer = [](const auto&) { return exited(0); };

    CommandRunner runner() {
        return [this](const std::vector<std::string>& argv) {
            {
                std::lock_guard lock(mutex_);
                calls_.push_back(argv);
            }
            return answer(argv);
        };
    }
    std::vector<std::vector<std::string>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
};

/// `systemctl --user` followed by `arguments`.
inline std::vector<std::string> systemctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"systemctl", "--user"});
    return arguments;
}

}  // namespace vantely::login::testing

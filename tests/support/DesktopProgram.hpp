#pragma once

// A program under test on a private desktop session: started in a home of
// its own (HOME and the XDG folders in a fresh temporary folder, the runtime
// folder private), with nothing of the test's environment but the path, the
// sanitizers' options and what the session and the test give it. Its
// standard output and error go to a log file kept for a failing test's
// report; it is stopped by pid.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class DesktopProgram {
public:
    /// Starts `argv` joined to `session`, with `extraEnvironment`
    /// ("NAME=value") on top, in a fresh home or in the home of `neighbour`
    /// (as the same user launching the program again); a fresh home is
    /// given to `prepareHome` (the folder home() names) before the program
    /// starts; throws when it cannot start.
    DesktopProgram(const DesktopSession& session, const std::vector<std::string>& argv,
                   const std::vector<std::string>& extraEnvironment = {}, const DesktopProgram* neighbour = nullptr,
                   const std::function<void(const std::filesystem::path&)>& prepareHome = {});
    /// Stops it if it still runs.
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    pid_t pid() const { return pid_; }
    /// Its home: HOME; run, data, state, config and cache are its XDG folders.
    std::filesystem::path home() const { return home_; }

    /// Whether it has not exited yet.
    bool running();
    /// Waits up to `limit` for it to exit: its exit status (128 + the signal
    /// that ended it), none while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    /// SIGTERM, then its exit status (SIGKILL after 10 s); idempotent.
    int stop();

    /// What it wrote to its standard output and error so far.
    std::string log() const;

private:
    void reap(int status);

    std::optional<TemporaryDirectory> ownHome_;
    std::filesystem::path home_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

}  // namespace vantely::testing

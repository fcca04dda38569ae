#pragma once

// A private X display for the tests that need a real window system: Xvfb on
// a display it picks itself (-displayfd), so test processes side by side
// never race for one, with openbox managing its windows. Both are stopped by
// pid, and die with the process that started them even when it crashes.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantely::testing {

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    /// Stops openbox, then Xvfb.
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    /// Starts Xvfb with one screen of `screen` ("WIDTHxHEIGHTxDEPTH") and
    /// waits until it announces its display; then starts openbox on it and
    /// waits until openbox has taken over the root window and frames the windows
    /// mapped from then on. Why it could not.
    std::optional<std::string> start(const std::string& screen = "1280x1024x24");

    /// ":N", empty before start() succeeded.
    const std::string& display() const { return display_; }

    /// Stops both, by pid; idempotent.
    void stop();

private:
    std::optional<std::string> startWindowManager();

    std::string display_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

/// Waits up to `limitMilliseconds` for an announcement line on `fd` (what
/// an X server started with -displayfd writes); the display number's text,
/// none when the writer exited or nothing came.
std::optional<std::string> readDisplayAnnouncement(int fd, int limitMilliseconds);

/// Starts `argv` with `extraEnvironment` ("NAME=value") added to the test's
/// own, standard output and error going to `logPath`, and `inheritedFd`
/// (when not -1) kept open in the child as descriptor 3. The child gets
/// SIGTERM should the starting thread die first. Its pid, -1 on failure.
pid_t spawnFixtureProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                          const std::string& logPath, int inheritedFd);

/// SIGTERM, then waits for it (SIGKILL after 10 s); nothing for -1.
void stopFixtureProcess(pid_t& pid);

}  // namespace vantely::testing

#pragma once

// A process a test did not start (a service its client spawned), held by a
// process descriptor.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/support/Eventually.hpp"

namespace vantely::testing {

/// A process the test did not start, held by a process descriptor, so a
/// later process given the same number is never taken for it. Killed when
/// destroyed, if it still runs: no service outlives its test.
class WatchedProcess {
public:
    // Called as system calls: Debian 12's <sys/pidfd.h> declares the wrappers without C linkage.
    explicit WatchedProcess(pid_t pid) : pid_(pid), descriptor_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {}
    ~WatchedProcess() {
        if (descriptor_ < 0) return;
        if (!ended()) {
            signal(SIGKILL);
            awaitEnd(std::chrono::seconds(10));
        }
        ::close(descriptor_);
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool valid() const { return descriptor_ >= 0; }
    /// Whether it has ended (a zombie not yet reaped included).
    bool ended() const {
        pollfd readable{descriptor_, POLLIN, 0};
        return descriptor_ < 0 || ::poll(&readable, 1, 0) == 1;
    }
    bool awaitEnd(std::chrono::seconds limit) {
        return eventually([&] { return ended(); }, limit);
    }
    /// Its threads as /proc shows them (name, state, where each waits), for
    /// the message of a test that found it still running.
    std::string threads() const {
        std::string text;
        std::error_code error;
        const auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat"), wchan(task.path() / "wchan");
            std::string line, waitingIn;
            std::getline(stat, line);
            std::getline(wchan, waitingIn);
            text += line.substr(0, 80) + " in " + waitingIn + "\n";
        }
        return text;
    }
    bool signal(int number) {
        return descriptor_ >= 0 && ::syscall(SYS_pidfd_send_signal, descriptor_, number, nullptr, 0) == 0;
    }

private:
    pid_t pid_;
    int descriptor_;
};

}  // namespace vantely::testing

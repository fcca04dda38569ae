/*
 * Runs one command to its end or its time limit and collects its standard output. The parent keeps
 * the reading end of a pipe and a descriptor that signals the child's exit, and a single poll loop
 * waits on both until the child exits or the deadline passes. Once the child is started, each way
 * out goes through a reap, so no zombie is left, and failures inside the loop kill the process
 * group first.
 */
#include "Platform/Login/CommandRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Files/ProcessSpawn.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"

namespace vantely::login {
namespace {

using files::OwnedDescriptor;
using runtime::ContinuousClock;

[[noreturn]] void commandFailure(int error, const char* what) {
    throw std::system_error(error, std::system_category(), what);
}

/// Reads what the pipe holds now; false at its end. Keeps up to the limit.
bool commandDrain(int pipe, std::string& output) {
    // Relies on the pipe being non-blocking: EAGAIN means empty for now, whereas a blocking read
    // would hold up the time limit.
    std::array<char, 4096> buffer;
    while (true) {
        ssize_t count = ::read(pipe, buffer.data(), buffer.size());
        if (count == 0) return false;
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return true;
            return false;
        }
        // The output never grows past the limit, so this cannot wrap below zero. With no room left
        // the loop still reads, or the command would block on a full pipe.
        std::size_t room = commandOutputLimit - output.size();
        output.append(buffer.data(), std::min(room, static_cast<std::size_t>(count)));
    }
}

int commandExitCode(int status) {
    // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int commandReap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return commandExitCode(status);
}

/// Ends the command and what it started, and reaps it, before its run fails.
[[noreturn]] void commandAbandon(pid_t pid, int error, const char* what) {
    ::kill(-pid, SIGKILL);
    commandReap(pid);
    commandFailure(error, what);
}

}  // namespace

CommandResult runCommand(const std::vector<std::string>& argv, runtime::Clock::duration limit) {
    if (argv.empty()) throw std::invalid_argument("no command to run");
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) commandFailure(errno, "cannot make the command's pipe");
    OwnedDescriptor reading(ends[0]);
    OwnedDescriptor writing(ends[1]);
    // Its own group, so the time limit ends whatever it started as well.
    const pid_t pid = files::spawnFreshProgram({.argv = argv, .output = writing.get()});
    // While this process held a writing end, the pipe would never report its end.
    writing = OwnedDescriptor();
    ::fcntl(reading.get(), F_SETFL, O_NONBLOCK);
    OwnedDescriptor exitNotice(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!exitNotice.isOpen()) commandAbandon(pid, errno, "cannot watch the command");

    CommandResult result;
    const auto deadline = ContinuousClock::now() + limit;
    bool outputOpen = true;
    while (true) {
        // Rounded up, so that a remaining 0.3 ms waits 1 ms instead of counting as expired. A
        // limit of zero or less kills the command on the first pass.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ContinuousClock::now());
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        // Built anew each pass, so an interrupted poll leaves no stale events. poll ignores a
        // descriptor of -1; a pipe at its end would otherwise wake it at once, again and again.
        std::array<pollfd, 2> watched{pollfd{exitNotice.get(), POLLIN, 0},
                                      pollfd{outputOpen ? reading.get() : -1, POLLIN, 0}};
        // The cap keeps a long limit within poll's int; a wait cut short this way just goes round
        // the loop again.
        int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::min<long long>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR) commandAbandon(pid, errno, "cannot wait for the command");
        if (outputOpen && watched[1].revents != 0) outputOpen = commandDrain(reading.get(), result.output);
        if (watched[0].revents != 0) {
            // It has exited: what it wrote is in the pipe; a child it left
            // holding the pipe is not waited for.
            if (outputOpen) commandDrain(reading.get(), result.output);
            break;
        }
    }
    // The child stays unreaped until here, so its process id cannot be reused while the loop may
    // still signal it.
    result.exitCode = commandReap(pid);
    return result;
}

}  // namespace vantely::login

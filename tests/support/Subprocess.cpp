/*
 * Starts child programs with posix_spawnp and pipes and gives tests scratch directories.
 * runProcess feeds a child, drains it and waits for it within one call, while BackgroundProcess
 * keeps the pid and the write end of the child's input between calls. There, finish(), stop() and
 * crash() all end in reap(), which waits with a time limit. Once the child is reaped, pid_ is -1
 * and exitCode_ holds the result, so later calls return the stored code and send no signal.
 */
#include "tests/support/Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace vantely::testing {

namespace {

/// Starts `argv` (no shell) with the prepared file actions, which it
/// consumes; throws when the program cannot be started.
/// 128 + the signal when a signal ended the process.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

pid_t spawnWith(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which outlive the spawn call; nothing is
    // copied.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    // Destroyed before the result is checked, so the failing path releases the actions too.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv.front());
    return pid;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, but dup2 clears that flag on the copy, so the child keeps only
    // descriptors 0 and 1 of them.
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = 0;
    try {
        pid = spawnWith(argv, actions);
    } catch (...) {
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
        throw;
    }
    // The child's ends must be closed here: while this process held a write end of the output
    // pipe, the read below would never see end of file.
    close(toChild[0]);
    close(fromChild[1]);

    // Feed and drain together so neither pipe can fill up and stall the child.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    // Without input the child sees end of file at once; 0 < 0 is false, so the loop never polls
    // this descriptor.
    if (input.empty()) close(toChild[1]);
    ProcessResult result;
    char buffer[65536];
    bool reading = true;
    while (reading) {
        // poll skips an entry whose descriptor is -1 and reports no events for it, so the input
        // pipe is left alone once everything is written.
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {written < input.size() ? toChild[1] : -1, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
            ssize_t n = write(toChild[1], input.data() + written, input.size() - written);
            // A failed write, as when the child has closed its input, counts as everything
            // written: feeding ends and the loop only drains.
            written = n > 0 ? written + static_cast<std::size_t>(n) : input.size();
            if (written >= input.size()) close(toChild[1]);
        }
        // End of file can arrive as POLLHUP without POLLIN; the read then returns 0 and ends the
        // loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n <= 0)
                reading = false;
            else
                result.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reached with input left over when the child closed its output first; otherwise the pipe is
    // already closed.
    if (written < input.size()) close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    // Waits only after draining, since a child blocked on a full output pipe would not exit.
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& outputFile) {
    int toChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        pid_ = spawnWith(argv, actions);
    } catch (...) {
        close(toChild[0]);
        close(toChild[1]);
        throw;
    }
    close(toChild[0]);
    input_ = toChild[1];
}

BackgroundProcess::~BackgroundProcess() { stop(); }

// Loops because a pipe may take only part of the text. Empty text writes nothing and just tells
// whether the pipe is still open.
bool BackgroundProcess::write(const std::string& text) {
    std::size_t written = 0;
    while (input_ >= 0 && written < text.size()) {
        auto count = ::write(input_, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    return input_ >= 0;
}

bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // A reaped pid may be reused by the system, so it is forgotten before anything could signal it
    // again.
    pid_ = -1;
    exitCode_ = exitCodeOf(status);
    return false;
}

int BackgroundProcess::finish() {
    // Closed before waiting: end of file is what tells a child that reads its input to exit.
    if (input_ >= 0) close(std::exchange(input_, -1));
    return reap(std::chrono::seconds(30));
}

int BackgroundProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A suspended process takes the signal only once it runs again.
        kill(pid_, SIGCONT);
    }
    if (input_ >= 0) close(std::exchange(input_, -1));
    return reap(std::chrono::seconds(10));
}

int BackgroundProcess::crash() {
    // SIGKILL also ends a suspended process, so no SIGCONT is needed.
    if (pid_ > 0) kill(pid_, SIGKILL);
    return finish();
}

void BackgroundProcess::suspend() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

int BackgroundProcess::reap(std::chrono::seconds grace) {
    if (pid_ <= 0) return exitCode_;
    // A process that hangs on its way out fails its test instead of holding
    // the whole run until the suite's own limit.
    auto giveUp = std::chrono::steady_clock::now() + grace;
    int status = 0;
    pid_t reaped;
    // With WNOHANG, waitpid returns 0 while the child still runs, so this checks every 10 ms until
    // it exits or the grace runs out.
    while ((reaped = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reaped == 0) {
        std::fprintf(stderr, "process %d did not exit within %lld s; killing it\n", pid_,
                     static_cast<long long>(grace.count()));
        kill(pid_, SIGKILL);
        kill(pid_, SIGCONT);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    // An exit with 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143.
    exitCode_ = exitCodeOf(status);
    return exitCode_;
}

TemporaryDirectory::TemporaryDirectory() {
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/vantely-test-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TemporaryDirectory::write(const std::string& name, const std::string& contents) const {
    std::ofstream out(file(name), std::ios::binary);
    out << contents;
    if (!out) throw std::runtime_error("cannot write " + file(name));
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string TemporaryDirectory::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::string sourceDirectory() {
    const char* dir = std::getenv("VANTELY_SOURCE_DIR");
    return dir ? dir : std::filesystem::current_path().string();
}

bool BackgroundProcess::catches(int signal) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("SigCgt:")) continue;
        const auto mask = std::stoull(line.substr(7), nullptr, 16);
        // Bit n - 1 of the hexadecimal mask stands for signal n: SIGTERM (15) is bit 14, so a mask
        // of 4000 means it is caught.
        return (mask >> (signal - 1) & 1) != 0;
    }
    return false;
}

}  // namespace vantely::testing

#include "tests/support/TestWatchdog.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vantely::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds defaultLimit{540};
/// How long the debugger may take to attach and walk the stacks of a large
/// sanitized executable before the watchdog aborts without them.
constexpr std::chrono::seconds debuggerLimit{45};

void printError(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string secondsOf(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

/// Waits for `pid` to exit within `limit`, killing it past that; its wait status, if it was reaped.
std::optional<int> reapWithin(pid_t pid, std::chrono::seconds limit) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd exited{pidfd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&exited, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        if (ready == 0) ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

/// Every thread's stack, printed by the debugger to standard error; what went
/// wrong when it could not be.
std::optional<std::string> printEveryStack() {
    // Where Yama restricts tracing, only a process's declared tracer may attach.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(::getpid());
    // The executable through /proc, which still opens when a build has replaced the file meanwhile.
    std::vector<std::string> argv = {"gdb",
                                     "-nx",
                                     "-batch",
                                     "-iex",
                                     "set debuginfod enabled off",
                                     "-ex",
                                     "thread apply all bt",
                                     "/proc/" + pid + "/exe",
                                     "-p",
                                     pid};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t debugger = 0;
    int spawned = posix_spawnp(&debugger, "gdb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return "gdb could not be started (is it installed?)";
    auto status = reapWithin(debugger, debuggerLimit);
    if (!status) return "gdb was lost";
    if (!WIFEXITED(*status)) return "gdb did not finish within " + secondsOf(debuggerLimit);
    if (WEXITSTATUS(*status) != 0) return "gdb failed with exit code " + std::to_string(WEXITSTATUS(*status));
    return std::nullopt;
}

}  // namespace

std::chrono::seconds testWatchdogLimit() {
    const char* configured = std::getenv("VANTELY_TEST_WATCHDOG_SECONDS");
    if (!configured || !*configured) return defaultLimit;
    char* end = nullptr;
    long seconds = std::strtol(configured, &end, 10);
    if (*end != '\0' || seconds < 0) return defaultLimit;
    return std::chrono::seconds(seconds);
}

struct TestWatchdog::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    /// Set once the thread waits: from then on it touches no allocator.
    bool watching = false;
    std::chrono::seconds limit;
    Clock::time_point deadline;
    /// The test running now, empty between tests.
    std::string running;
    Clock::time_point runningSince;
    /// The test that started last, which a hang in a tear-down follows.
    std::string lastStarted;
};

/// Tells the watchdog when a run of the tests begins and which test runs.
class TestWatchdog::Listener : public ::testing::EmptyTestEventListener {
public:
    explicit Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void OnTestIterationStart(const ::testing::UnitTest&, int) override {
        std::lock_guard lock(state_->mutex);
        state_->deadline = Clock::now() + state_->limit;
        state_->changed.notify_all();
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        std::lock_guard lock(state_->mutex);
        state_->running = state_->lastStarted = std::move(name);
        state_->runningSince = Clock::now();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard lock(state_->mutex);
        state_->running.clear();
    }

private:
    const std::shared_ptr<State> state_;
};

TestWatchdog::TestWatchdog(std::chrono::seconds limit) {
    if (limit.count() == 0) return;
    state_ = std::make_shared<State>();
    state_->limit = limit;
    state_->deadline = Clock::now() + limit;
    ::testing::UnitTest::GetInstance()->listeners().Append(new Listener(state_));
    thread_ = std::thread([state = state_] { watch(state); });
    // A thread still starting up holds the sanitizer's allocator locks; a
    // test that forks then would leave its child waiting on them for ever.
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->watching; });
}

TestWatchdog::~TestWatchdog() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    state_->changed.notify_all();
    thread_.join();
}

void TestWatchdog::watch(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    state->watching = true;
    state->changed.notify_all();
    for (;;) {
        const Clock::time_point deadline = state->deadline;
        // A new run of the tests moves the deadline and starts the wait over.
        bool woken =
            state->changed.wait_until(lock, deadline, [&] { return state->stopped || state->deadline != deadline; });
        if (state->stopped) return;
        if (!woken) break;
    }
    std::string report = "\n[ WATCHDOG ] The tests ran " + secondsOf(state->limit) +
                         " without ending (VANTELY_TEST_WATCHDOG_SECONDS sets the limit).\n";
    if (!state->running.empty()) {
        report +=
            "[ WATCHDOG ] Running: " + state->running + ", for " + secondsOf(Clock::now() - state->runningSince) + "\n";
    } else {
        report +=
            "[ WATCHDOG ] Running: no test (a set-up or tear-down outside the tests, or the exit); the last "
            "test started was " +
            (state->lastStarted.empty() ? std::string("none") : state->lastStarted) + "\n";
    }
    lock.unlock();
    printError(report + "[ WATCHDOG ] Every thread's stack:\n");
    if (auto failure = printEveryStack()) printError("[ WATCHDOG ] No stacks: " + *failure + "\n");
    printError("[ WATCHDOG ] Aborting.\n");
    std::abort();
}

}  // namespace vantely::testing

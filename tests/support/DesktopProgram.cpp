/*
 * Launches a program under test through env with a cleared environment, rebuilt from its home
 * folders, the sanitizer options, the session and the caller's extras, and sends its output to a
 * log in that home. The constructor either throws or leaves a live pid. Waiting and stopping both
 * end in reap, which collects the exit once; after that pid_ is -1 and later calls answer from the
 * kept exit status.
 */
#include "tests/support/DesktopProgram.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/ProgramHome.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvfbDisplay.hpp"

namespace vantely::testing {
namespace {

// An exit code passes through, so 3 stays 3, while death by SIGTERM (15) gives 143 and by SIGKILL
// (9) gives 137.
int desktopExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

DesktopProgram::DesktopProgram(const DesktopSession& session, const std::vector<std::string>& argv,
                               const std::vector<std::string>& extraEnvironment, const DesktopProgram* neighbour,
                               const std::function<void(const std::filesystem::path&)>& prepareHome) {
    if (neighbour != nullptr) {
        // ownHome_ stays empty here, so the folder still belongs to the neighbour's object.
        home_ = neighbour->home();
    } else {
        home_ = ownHome_.emplace().path();
        makeProgramHome(home());
        if (prepareHome) prepareHome(home());
    }
    std::vector<std::string> command{"env", "-i"};
    const auto folders = programHomeEnvironment(home());
    command.insert(command.end(), folders.begin(), folders.end());
    if (const char* options = std::getenv("UBSAN_OPTIONS")) command.push_back(std::string("UBSAN_OPTIONS=") + options);
    // The test runs' sanitizer options, with what the desktop's own libraries are known to do let through.
    for (const auto& [variable, suppressions] :
         {std::pair{"ASAN_OPTIONS", "desktop-asan.supp"}, std::pair{"LSAN_OPTIONS", "desktop-lsan.supp"}}) {
        const char* options = std::getenv(variable);
        std::string value = options != nullptr && *options != '\0' ? std::string(options) + ":" : std::string();
        command.push_back(std::string(variable) + "=" + value + "suppressions=" + sourceDirectory() +
                          "/tests/support/" + suppressions);
    }
    const auto joined = session.environment();
    command.insert(command.end(), joined.begin(), joined.end());
    // Of two entries with the same name env keeps the later one, so the caller's extras override
    // the session's, and those override the home's. All of them must come before argv, because env
    // takes the first word without "=" as the program.
    command.insert(command.end(), extraEnvironment.begin(), extraEnvironment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    // env replaces itself with the program: the pid is the program's.
    // A log of its own, beside those of any neighbour in the same home.
    static std::atomic<int> started{0};
    logFile_ = home() / ("output-" + std::to_string(++started) + ".log");
    pid_ = spawnFixtureProcess(command, {}, logFile_.string(), -1);
    if (pid_ <= 0) throw std::runtime_error("cannot start " + argv.front());
}

DesktopProgram::~DesktopProgram() { stop(); }

void DesktopProgram::reap(int status) {
    exitStatus_ = desktopExitStatus(status);
    pid_ = -1;
}

bool DesktopProgram::running() { return !waitForExit(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> DesktopProgram::waitForExit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return exitStatus_;
    // Woken by the exit itself: a pidfd turns readable when the process ends.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (exited >= 0) {
        pollfd ready{exited, POLLIN, 0};
        while (::poll(&ready, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
        }
        ::close(exited);
    }
    int status = 0;
    // A readable pidfd means the exit is ready to collect, so WNOHANG finds it at once. With a
    // limit of 0 the poll does not sleep, which makes running() a plain look that also reaps.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    reap(status);
    return exitStatus_;
}

int DesktopProgram::stop() {
    // This guard also keeps -1 away from kill, which would signal every process the user may
    // signal.
    if (pid_ <= 0) return exitStatus_.value_or(-1);
    ::kill(pid_, SIGTERM);
    if (auto status = waitForExit(std::chrono::seconds(10))) return *status;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reap(status);
    return *exitStatus_;
}

std::string DesktopProgram::log() const {
    std::ifstream file(logFile_);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace vantely::testing

#include "Platform/Login/DetachedLaunch.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Files/ProcessSpawn.hpp"

namespace vantely::login {
namespace {

using files::OwnedDescriptor;

[[noreturn]] void launchFailure(int error, const char* what) {
    throw std::system_error(error, std::system_category(), what);
}

/// `program` as a path: itself when it holds a "/", else the first
/// executable of that name on PATH.
std::string launchProgramPath(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* searched = std::getenv("PATH");
    std::string_view folders = searched != nullptr ? searched : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) launchFailure(ENOENT, "the program to start is not on PATH");
        folders.remove_prefix(colon + 1);
    }
}

/// The new program's side of the second fork: only calls that are safe
/// between fork and exec. Reports exec's errno on `report` (close-on-exec,
/// so a program that starts closes it unwritten).
[[noreturn]] void launchBecome(const char* path, char* const* arguments, char* const* variables, int report,
                               int descriptorLimit) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
    int nothing = ::open("/dev/null", O_RDWR);
    if (nothing >= 0) {
        for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) ::dup2(nothing, stream);
        if (nothing > STDERR_FILENO) ::close(nothing);
    }
    // Every other descriptor closes at the exec, the report's included.
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = STDERR_FILENO + 1; fd < descriptorLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (::chdir("/") == 0) ::execve(path, arguments, variables);
    int error = errno;
    [[maybe_unused]] auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

void launchDetached(const std::vector<std::string>& argv, const std::vector<EnvironmentVariable>& environment) {
    if (argv.empty()) throw std::invalid_argument("no program to start");
    std::string path = launchProgramPath(argv[0]);
    std::vector<std::string> argumentStrings = argv;
    std::vector<files::EnvironmentChange> changes;
    for (const auto& variable : environment) changes.push_back({variable.name, variable.value});
    std::vector<std::string> variableStrings = files::environmentWith(changes);
    std::vector<char*> arguments = files::execPointers(argumentStrings);
    std::vector<char*> variables = files::execPointers(variableStrings);
    rlimit descriptors{};
    ::getrlimit(RLIMIT_NOFILE, &descriptors);
    const int descriptorLimit = static_cast<int>(std::min<rlim_t>(descriptors.rlim_cur, 1 << 20));

    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) launchFailure(errno, "cannot make the start report's pipe");
    OwnedDescriptor reading(ends[0]);
    OwnedDescriptor writing(ends[1]);
    pid_t intermediate = ::fork();
    if (intermediate < 0) launchFailure(errno, "cannot fork");
    if (intermediate == 0) {
        // The new session's leader only forks: its child can never take a
        // controlling terminal, and is the init process's to reap.
        ::setsid();
        pid_t program = ::_Fork();
        if (program == 0)
            launchBecome(path.c_str(), arguments.data(), variables.data(), writing.get(), descriptorLimit);
        ::_exit(program < 0 ? errno : 0);
    }
    writing = OwnedDescriptor();
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        launchFailure(WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD, "cannot fork the program");
    // Nothing comes before the end of the pipe when the exec succeeded.
    int error = 0;
    ssize_t count = 0;
    while ((count = ::read(reading.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (count == sizeof error) launchFailure(error, "cannot start the program");
}

}  // namespace vantely::login

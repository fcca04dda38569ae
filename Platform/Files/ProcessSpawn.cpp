/*
 * Starts programs through posix_spawnp and prepares the arrays it takes. spawnFreshProgram points
 * those arrays at its own copies of the request's strings, then describes the child's descriptors,
 * signals and group or session before the one call that starts it. environmentWith builds a list
 * that fits SpawnRequest::environment. Nothing here waits for the child.
 */
#include "Platform/Files/ProcessSpawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

extern char** environ;

namespace vantely::files {

// The pointers lead into the strings' own buffers, so growing `strings` or changing one of them
// afterwards can leave pointers dangling. The closing null is what tells the reader of the array
// where it ends.
std::vector<char*> execPointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& string : strings) pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> environmentWith(const std::vector<EnvironmentChange>& changes) {
    // The "=" must follow the name directly: a change to PATH drops "PATH=/bin" but keeps
    // "PATHEXT=x". The size test comes first so that the index stays within the entry.
    auto changed = [&](std::string_view variable) {
        for (const auto& change : changes)
            if (variable.starts_with(change.name) && variable.size() > change.name.size() &&
                variable[change.name.size()] == '=')
                return true;
        return false;
    };
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (!changed(*entry)) variables.emplace_back(*entry);
    // The old entries of these names are already left out, so a change without a value needs no
    // step here.
    for (const auto& change : changes)
        if (change.value) variables.push_back(change.name + "=" + *change.value);
    return variables;
}

pid_t spawnFreshProgram(const SpawnRequest& request) {
    if (request.argv.empty()) throw std::invalid_argument("no program to start");
    // The request is const and the spawn call takes char*, so the pointers need copies, which must
    // live until that call returns.
    std::vector<std::string> argumentStrings = request.argv;
    std::vector<char*> arguments = execPointers(argumentStrings);
    std::vector<std::string> variableStrings;
    std::vector<char*> variables;
    if (request.environment) {
        variableStrings = *request.environment;
        variables = execPointers(variableStrings);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // Destroy both objects on every way out, including the throw at the end.
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsOwner(
        &actions, ::posix_spawn_file_actions_destroy);
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesOwner(&attributes,
                                                                                    ::posix_spawnattr_destroy);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child carries out file actions in the order they were added, so this dup2 must come
    // before the closefrom, which closes the caller's descriptor when its number is above 2.
    if (request.output)
        ::posix_spawn_file_actions_adddup2(&actions, *request.output, STDOUT_FILENO);
    else
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Descriptors are close-on-exec already; this also covers a library's that are not.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // Its signals start as a fresh program's, whatever this process ignores or blocks.
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // A new session already brings a process group of its own, so only one of the two flags is
    // set.
    short detachment = POSIX_SPAWN_SETSID;
    if (request.detachment == SpawnDetachment::ownGroup) {
        ::posix_spawnattr_setpgroup(&attributes, 0);
        // Group 0 stands for the child's own pid, so the pid returned also names the group.
        detachment = POSIX_SPAWN_SETPGROUP;
    }
    ::posix_spawnattr_setflags(&attributes,
                               static_cast<short>(detachment | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    pid_t pid = -1;
    // A list that is present but empty starts the program with no variables at all; only an absent
    // one passes on this process's.
    char* const* environment = request.environment ? variables.data() : environ;
    // The error comes back as the result, not in errno.
    int error = ::posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), environment);
    if (error != 0) throw std::system_error(error, std::system_category(), "cannot start the program");
    return pid;
}

}  // namespace vantely::files

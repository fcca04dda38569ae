#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace vantely::testing {

/// Runs `body(index)` for each index below `count`, each in a forked child,
/// all released at once; returns how many children failed (a body that
/// returned false or threw, or a child that could not be started). A child
/// has only the calling thread and what existed before the fork; it ends
/// with _exit, so nothing of the parent's runs down in it.
inline int runInChildrenAtOnce(int count, const std::function<bool(int index)>& body) {
    int start[2];
    if (::pipe(start) != 0) return count;
    std::vector<pid_t> children;
    for (int index = 0; index < count; ++index) {
        pid_t child = ::fork();
        if (child < 0) break;
        if (child == 0) {
            ::close(start[1]);
            char released = 0;
            // The start pipe reads its end once the parent closes it.
            if (::read(start[0], &released, 1) != 0) ::_exit(1);
            bool succeeded = false;
            try {
                succeeded = body(index);
            } catch (...) {
            }
            ::_exit(succeeded ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    int failed = count - static_cast<int>(children.size());
    for (pid_t child : children) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    return failed;
}

}  // namespace vantely::testing

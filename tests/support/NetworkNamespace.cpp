#include "tests/support/NetworkNamespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantely::testing {
namespace {

[[noreturn]] void fail(const std::string& step) {
    throw std::runtime_error(step + ": " + std::strerror(errno));
}

void enterNetwork(const std::string& name) {
    int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open network namespace " + name);
    int entered = setns(fd, CLONE_NEWNET);
    ::close(fd);
    if (entered != 0) fail("cannot enter network namespace " + name);
}

/// Binds each file of /etc/netns/<name> over its namesake in /etc.
void bindNamespaceFiles(const std::string& name) {
    std::filesystem::path directory = "/etc/netns/" + name;
    std::error_code error;
    if (!std::filesystem::is_directory(directory, error)) return;
    // The thread's own copy of the mount tree, which hears of the machine's
    // mounts but never tells the machine of its own.
    if (unshare(CLONE_NEWNS) != 0) fail("cannot take a mount namespace");
    if (mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0) fail("cannot detach the mount namespace");
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        if (!entry.is_regular_file()) continue;
        auto target = "/etc/" + entry.path().filename().string();
        if (mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail("cannot bind " + entry.path().string() + " over " + target);
    }
}

}  // namespace

void enterNetworkNamespace(const std::string& name) {
    enterNetwork(name);
    bindNamespaceFiles(name);
}

}  // namespace vantely::testing

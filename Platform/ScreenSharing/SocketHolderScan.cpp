#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "Platform/ScreenSharing/ProcEntries.hpp"

namespace vantely::screensharing::proc {
namespace {

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

/// The pid a /proc entry names, when it is a process's folder.
std::optional<pid_t> pidOfProcEntry(std::string_view name) {
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

/// Whether the descriptor named `entry` in a /proc/PID/fd folder links to
/// `wanted`; an errno when the link cannot be read for another reason than
/// the descriptor or the process going away.
struct LinkMatch {
    bool matches = false;
    int error = 0;
};

LinkMatch descriptorLinksTo(int folder, const char* entry, std::string_view wanted) {
    // "socket:[" and twenty digits fit easily: a longer target is no socket.
    std::array<char, 48> target{};
    ssize_t length = ::readlinkat(folder, entry, target.data(), target.size());
    if (length < 0) return {false, passedOver(errno) ? 0 : errno};
    return {std::string_view(target.data(), static_cast<std::size_t>(length)) == wanted, 0};
}

/// Whether process `pid` holds the socket; an errno when /proc failed.
LinkMatch processHolds(int procFolder, pid_t pid, std::string_view wanted) {
    const std::string folderName = std::to_string(pid) + "/fd";
    int folder = ::openat(procFolder, folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return {false, passedOver(errno) ? 0 : errno};
    Directory entries(::fdopendir(folder), ::closedir);
    if (!entries) {
        int error = errno;
        ::close(folder);
        return {false, error};
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries.get());
        if (!entry) return {false, errno == 0 || passedOver(errno) ? 0 : errno};
        if (entry->d_name[0] == '.') continue;
        LinkMatch match = descriptorLinksTo(::dirfd(entries.get()), entry->d_name, wanted);
        if (match.matches || match.error != 0) return match;
    }
}

}  // namespace

SocketHolderPids pidsHoldingSocket(std::uint64_t inode) {
    Directory processes(::opendir("/proc"), ::closedir);
    if (!processes) return {{}, errno};
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    SocketHolderPids holders;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(processes.get());
        if (!entry) {
            if (errno != 0) return {{}, errno};
            break;
        }
        std::optional<pid_t> pid = pidOfProcEntry(entry->d_name);
        if (!pid) continue;
        LinkMatch match = processHolds(::dirfd(processes.get()), *pid, wanted);
        if (match.error != 0) return {{}, match.error};
        if (match.matches) holders.pids.push_back(*pid);
    }
    std::sort(holders.pids.begin(), holders.pids.end());
    return holders;
}

}  // namespace vantely::screensharing::proc

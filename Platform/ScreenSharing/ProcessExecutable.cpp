#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <string_view>

#include "Platform/ScreenSharing/ProcEntries.hpp"

namespace vantely::screensharing::proc {
namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

bool sameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace

ExecutableLink executableOf(pid_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::array<char, PATH_MAX + deletedSuffix.size() + 1> target{};
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return {};
    std::string path(target.data(), static_cast<std::size_t>(length));
    if (!path.ends_with(deletedSuffix)) return {path, false};
    // The kernel adds the suffix to an unlinked file's name; a file really
    // named so is the running one under that very name.
    struct stat running {};
    struct stat named {};
    if (::stat(link.c_str(), &running) == 0 && ::lstat(path.c_str(), &named) == 0 && sameInode(running, named))
        return {path, false};
    path.resize(path.size() - deletedSuffix.size());
    return {path, true};
}

}  // namespace vantely::screensharing::proc

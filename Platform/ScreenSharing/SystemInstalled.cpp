#include "Platform/ScreenSharing/SystemInstalled.hpp"

#include <sys/stat.h>

#include <string_view>

namespace vantely::screensharing {
namespace {

/// Owned by root and writable by root alone: no one else could have put or changed it there.
bool onlyRootWrites(const struct stat& status) {
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/// lstat, so a symbolic link anywhere on the way is itself what gets judged (and refused).
bool rootOwnedEntry(const std::string& path, bool (*isKind)(mode_t)) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && isKind(status.st_mode) && onlyRootWrites(status);
}

bool isDirectoryMode(mode_t mode) { return S_ISDIR(mode); }
bool isRegularFileMode(mode_t mode) { return S_ISREG(mode); }

}  // namespace

bool isSystemInstalled(const std::string& path) {
    // The path is taken as the kernel's exe link gives it: absolute and canonical. Anything else
    // (relative, with "." or ".." or empty components) is not judged, only refused.
    if (path.size() < 2 || path.front() != '/') return false;
    if (!rootOwnedEntry("/", isDirectoryMode)) return false;
    std::size_t start = 1;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view component =
            std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string::npos) return rootOwnedEntry(path, isRegularFileMode);
        if (!rootOwnedEntry(path.substr(0, slash), isDirectoryMode)) return false;
        start = slash + 1;
    }
}

}  // namespace vantely::screensharing

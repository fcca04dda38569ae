/*
 * Finds a resource folder by testing candidate directories in order and taking the first whose
 * bundle folder carries the marker file. The usual candidates are derived from where the running
 * executable and the loaded interface code lie. A location that cannot be determined becomes an
 * empty path, which the search skips, so such a failure only shortens the search.
 */
#include "VantelyUI/ResourceBundleLocation.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vantely {
namespace {

constexpr std::string_view resourceBundleSuffix = ".bundle";

std::filesystem::path resourceBundleExecutableDirectory() {
    std::error_code error;
    // Linux keeps this link pointing at the running binary, so the result depends on neither the
    // working directory nor argv[0].
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

// The binary that holds the interface code: the executable when the
// libraries are linked statically, a shared object otherwise.
std::filesystem::path resourceBundleCodeDirectory() {
    Dl_info info{};
    // The function passes its own address, so dladdr names whichever binary it was linked into; a
    // return of 0 means no match.
    if (dladdr(reinterpret_cast<const void*>(&resourceBundleCodeDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    // The loader may report a relative or symlinked path; canonical makes it absolute and resolves
    // the links.
    const auto binary = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : binary.parent_path();
}

}  // namespace

std::string_view ResourceBundleLocation::bundleName() const {
    auto name = folderName_;
    if (name.ends_with(resourceBundleSuffix)) {
        name.remove_suffix(resourceBundleSuffix.size());
    }
    return name;
}

std::optional<std::filesystem::path> ResourceBundleLocation::locate(
    std::span<const std::filesystem::path> candidates) const {
    for (const auto& candidate : candidates) {
        if (candidate.empty()) {
            continue;
        }
        auto directory = candidate / folderName_;
        std::error_code error;
        // The error_code overloads make an unreadable candidate count as a miss instead of
        // throwing, so the later ones are still tried.
        if (std::filesystem::is_directory(directory, error) &&
            std::filesystem::is_regular_file(directory / markerFileName, error)) {
            return directory;
        }
    }
    return std::nullopt;
}

std::filesystem::path ResourceBundleLocation::locateOrAbort(std::span<const std::filesystem::path> candidates) const {
    auto directory = locate(candidates);
    if (!directory) {
        const auto message = "unable to find bundle named " + std::string(bundleName()) + "\n";
        std::fputs(message.c_str(), stderr);
        std::abort();
    }
    return *std::move(directory);
}

std::vector<std::filesystem::path> ResourceBundleLocation::standardCandidates() {
    const auto executable = resourceBundleExecutableDirectory();
    // `executable` is already a directory: /opt/app/bin gives /opt/app/share/vantely-link. Without
    // the empty check the first candidate would become a relative path, searched for under the
    // working directory.
    return {
        executable.empty() ? std::filesystem::path() : executable.parent_path() / "share" / "vantely-link",
        resourceBundleCodeDirectory(),
        executable,
    };
}

}  // namespace vantely

#include "VantelyUI/Qt/InterfaceBundle.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace vantely {
namespace {

std::filesystem::path executableDirectory() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

// The binary that holds this code: the executable when the library is linked
// statically, a shared object otherwise.
std::filesystem::path codeBinaryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&codeBinaryDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const auto binary = std::filesystem::canonical(info.dli_fname, error);
    return error ? std::filesystem::path() : binary.parent_path();
}

bool isSafeResourceName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<InterfaceBundle> InterfaceBundle::locate(std::span<const std::filesystem::path> candidates) {
    for (const auto& candidate : candidates) {
        if (candidate.empty()) {
            continue;
        }
        const auto directory = candidate / folderName;
        std::error_code error;
        if (std::filesystem::is_directory(directory, error) &&
            std::filesystem::is_regular_file(directory / markerFileName, error)) {
            return InterfaceBundle(directory);
        }
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> InterfaceBundle::standardCandidates() {
    const auto executable = executableDirectory();
    return {
        executable.empty() ? std::filesystem::path() : executable.parent_path() / "share" / "vantely-link",
        codeBinaryDirectory(),
        executable,
    };
}

std::optional<std::filesystem::path> InterfaceBundle::file(std::string_view name, std::string_view extension) const {
    if (!isSafeResourceName(name) || (!extension.empty() && !isSafeResourceName(extension))) {
        return std::nullopt;
    }
    std::string fileName(name);
    if (!extension.empty()) {
        fileName.append(".").append(extension);
    }
    const auto path = directory_ / fileName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::filesystem::path> InterfaceBundle::namedImage(std::string_view name) const {
    if (!isSafeResourceName(name)) {
        return std::nullopt;
    }
    for (const auto* extension : {".svg", ".png"}) {
        const auto path = directory_ / "images" / (std::string(name) + extension);
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> InterfaceBundle::symbol(std::string_view name) const {
    if (!isSafeResourceName(name)) {
        return std::nullopt;
    }
    const auto path = directory_ / "symbols" / (std::string(name) + ".svg");
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    return path;
}

const InterfaceBundle& interfaceBundle() {
    // A function-local static: the first callers on any threads wait for the
    // one location, and every later call reads it without a lock.
    static const InterfaceBundle located = [] {
        const auto candidates = InterfaceBundle::standardCandidates();
        auto bundle = InterfaceBundle::locate(candidates);
        if (!bundle) {
            std::fputs("unable to find bundle named Vantely_VantelyUI\n", stderr);
            std::abort();
        }
        return *std::move(bundle);
    }();
    return located;
}

}  // namespace vantely

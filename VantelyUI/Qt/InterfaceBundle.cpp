/*
 * Finds the interface's resource folder and turns resource names into paths inside it. The search
 * itself is left to ResourceBundleLocation; the lookups by name all go through regularFile, which
 * checks the name before it touches the disk. interfaceBundle() runs the standard search on first
 * use and hands out that one result from then on.
 */
#include "VantelyUI/Qt/InterfaceBundle.hpp"

#include <atomic>
#include <string>
#include <system_error>

namespace vantely {
namespace {

std::atomic<std::size_t> interfaceBundleStandardSearches{0};

// A name that stays one entry of its folder: no separator, no walk upwards,
// no NUL that would cut the path short.
bool interfaceBundleNameIsSafe(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<InterfaceBundle> InterfaceBundle::locate(std::span<const std::filesystem::path> candidates) {
    auto directory = location.locate(candidates);
    if (!directory) {
        return std::nullopt;
    }
    return InterfaceBundle(*std::move(directory));
}

InterfaceBundle InterfaceBundle::locateOrAbort(std::span<const std::filesystem::path> candidates) {
    return InterfaceBundle(location.locateOrAbort(candidates));
}

std::vector<std::filesystem::path> InterfaceBundle::standardCandidates() {
    return ResourceBundleLocation::standardCandidates();
}

// Counts only the searches interfaceBundle() starts; direct calls to locate or locateOrAbort leave
// it unchanged.
std::size_t InterfaceBundle::standardSearches() { return interfaceBundleStandardSearches.load(); }

std::optional<std::filesystem::path> InterfaceBundle::file(std::string_view name, std::string_view extension) const {
    return regularFile({}, name, extension);
}

std::optional<std::filesystem::path> InterfaceBundle::namedImage(std::string_view name) const {
    // The order is the preference: when both files exist, the svg is returned and the png is not
    // looked at.
    for (const auto extension : {std::string_view("svg"), std::string_view("png")}) {
        if (auto path = regularFile("images", name, extension)) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> InterfaceBundle::symbol(std::string_view name) const {
    return regularFile("symbols", name, "svg");
}

std::optional<std::filesystem::path> InterfaceBundle::regularFile(std::string_view folder, std::string_view name,
                                                                  std::string_view extension) const {
    // An empty extension is allowed and means that no dot is added, whereas an empty name is
    // refused. The folder is not checked, because callers pass only fixed names or nothing.
    if (!interfaceBundleNameIsSafe(name) || (!extension.empty() && !interfaceBundleNameIsSafe(extension))) {
        return std::nullopt;
    }
    std::string fileName(name);
    if (!extension.empty()) {
        fileName.append(".").append(extension);
    }
    const auto path = folder.empty() ? directory_ / fileName : directory_ / folder / fileName;
    // With an error code, a missing or unreadable path counts as no file instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    // Name "logo" with extension "svg" in folder "images" gives images/logo.svg below the bundle
    // folder.
    return path;
}

const InterfaceBundle& interfaceBundle() {
    // A function-local static: the first callers on any threads wait for the
    // one location, and every later call reads it without a lock.
    static const InterfaceBundle located = [] {
        // Counted before the search, inside the initializer, so later calls do not raise it.
        interfaceBundleStandardSearches.fetch_add(1);
        const auto candidates = InterfaceBundle::standardCandidates();
        return InterfaceBundle::locateOrAbort(candidates);
    }();
    return located;
}

}  // namespace vantely

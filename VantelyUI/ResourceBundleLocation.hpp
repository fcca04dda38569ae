#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantely {

/// Where one of the interface's resource folders ("<name>.bundle") is found
/// at run time. A folder counts only when it holds the marker file, so a
/// stray or half-copied folder of the same name is passed over.
class ResourceBundleLocation {
public:
    /// The file that makes a candidate's bundle folder count.
    static constexpr std::string_view markerFileName = "bundle.info";

    /// `folderName` is the bundle folder's name, ending in ".bundle".
    explicit constexpr ResourceBundleLocation(std::string_view folderName) : folderName_(folderName) {}

    std::string_view folderName() const { return folderName_; }

    /// The bundle's name: the folder name without ".bundle".
    std::string_view bundleName() const;

    /// The bundle folder of the first of `candidates` (folders that may hold
    /// it) whose bundle folder holds the marker file; nothing when none does.
    /// Empty candidates are skipped.
    std::optional<std::filesystem::path> locate(std::span<const std::filesystem::path> candidates) const;

    /// As `locate`, but a process without its resources cannot show its
    /// interface: when no candidate holds the bundle, prints "unable to find
    /// bundle named <bundleName>" and aborts.
    std::filesystem::path locateOrAbort(std::span<const std::filesystem::path> candidates) const;

    /// The candidates in the order they are tried: the installed resources
    /// (`<executable dir>/../share/vantely-link`), the folder of the binary
    /// that holds the interface code, the executable's own folder.
    static std::vector<std::filesystem::path> standardCandidates();

private:
    std::string_view folderName_;
};

}  // namespace vantely

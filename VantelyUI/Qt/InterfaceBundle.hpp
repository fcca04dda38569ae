#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "VantelyUI/ResourceBundleLocation.hpp"

namespace vantely {

/// The interface components' resource folder, "Vantely_VantelyUI.bundle":
/// images, symbols, the cursor catalog's manifest and artwork, looked up by
/// name.
class InterfaceBundle {
public:
    /// The folder's name and the marker file that makes a candidate count.
    static constexpr std::string_view folderName = "Vantely_VantelyUI.bundle";
    static constexpr std::string_view markerFileName = ResourceBundleLocation::markerFileName;
    /// How the folder is looked for, by the rule every interface bundle shares.
    static constexpr ResourceBundleLocation location{folderName};

    /// The first of `candidates` (folders that may hold the bundle folder)
    /// whose bundle folder holds the marker file; nothing when none does.
    /// Empty candidates are skipped.
    static std::optional<InterfaceBundle> locate(std::span<const std::filesystem::path> candidates);

    /// As `locate`, but a process without its resources cannot show its
    /// interface: when no candidate holds the bundle, prints "unable to find
    /// bundle named Vantely_VantelyUI" and aborts.
    static InterfaceBundle locateOrAbort(std::span<const std::filesystem::path> candidates);

    /// The candidates in the order they are tried (those of
    /// `ResourceBundleLocation::standardCandidates`).
    static std::vector<std::filesystem::path> standardCandidates();

    /// How many times this process searched the standard candidates: at most
    /// once, however many threads asked for `interfaceBundle()` first.
    static std::size_t standardSearches();

    explicit InterfaceBundle(std::filesystem::path directory) : directory_(std::move(directory)) {}

    /// The bundle folder itself.
    const std::filesystem::path& directory() const { return directory_; }

    /// A regular file of the bundle by name, with `extension` (without the
    /// dot) appended when given; nothing when missing or when the name would
    /// leave the bundle (a separator, ".", "..", a NUL, an empty name).
    std::optional<std::filesystem::path> file(std::string_view name, std::string_view extension = {}) const;

    /// `images/<name>.svg`, else `images/<name>.png`.
    std::optional<std::filesystem::path> namedImage(std::string_view name) const;

    /// `symbols/<name>.svg`.
    std::optional<std::filesystem::path> symbol(std::string_view name) const;

private:
    std::optional<std::filesystem::path> regularFile(std::string_view folder, std::string_view name,
                                                     std::string_view extension) const;

    std::filesystem::path directory_;
};

/// The process's interface bundle, located once (thread-safely) among the
/// standard candidates; aborts as `locateOrAbort` does when none holds it.
const InterfaceBundle& interfaceBundle();

}  // namespace vantely

#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "VantelyLinkUI/LinkStrings.hpp"

namespace vantely {

/// The program's own texts (its name, the menus): `Localizable/<language>.json`
/// of the main resources, `<executable dir>/../share/vantely-link` when
/// installed, the executable's folder in a build tree. A key without a text
/// shows itself.
class LinkMainTexts {
public:
    /// The first of `candidates` that holds `Localizable/<fallback>.json`.
    static std::optional<std::filesystem::path> locate(std::span<const std::filesystem::path> candidates);

    /// The process's texts, read once, in the environment's language.
    static const LinkStrings& shared();
};

}  // namespace vantely

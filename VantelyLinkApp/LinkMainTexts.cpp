/*
 * Finds the folder that holds the fallback language's text file and loads the texts from it on
 * first use. With no such folder, the shared texts are a default-built LinkStrings.
 */
#include "VantelyLinkApp/LinkMainTexts.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "VantelyUI/ResourceBundleLocation.hpp"

namespace vantely {

std::optional<std::filesystem::path> LinkMainTexts::locate(std::span<const std::filesystem::path> candidates) {
    const auto fallback = std::string(LinkStrings::fallbackLanguage) + ".json";
    for (const auto& candidate : candidates) {
        // With the error_code overload, a candidate that cannot be examined counts as not matching
        // instead of throwing.
        std::error_code error;
        if (!candidate.empty() && std::filesystem::is_regular_file(candidate / "Localizable" / fallback, error))
            return candidate;
    }
    return std::nullopt;
}

const LinkStrings& LinkMainTexts::shared() {
    // Initialising a local static is thread-safe: concurrent first callers wait for the one load.
    static const LinkStrings texts = [] {
        const auto candidates = ResourceBundleLocation::standardCandidates();
        const auto folder = locate(candidates);
        return folder ? LinkStrings::load(*folder, linkStringsLanguage(std::getenv)) : LinkStrings();
    }();
    return texts;
}

}  // namespace vantely

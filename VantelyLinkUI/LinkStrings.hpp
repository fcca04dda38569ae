#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "VantelyLinkUI/LinkTextFormat.hpp"
#include "VantelyUI/ResourceBundleLocation.hpp"

namespace vantely {

/// The window application's texts by key, from the bundle
/// "VantelyLink_VantelyLinkUI.bundle": `Localizable/<language>.json`, one
/// flat JSON object of key and text. A key without a text shows itself, so
/// a missing or broken file leaves the interface readable, never crashes it.
class LinkStrings {
public:
    /// Where the bundle folder is looked for.
    static constexpr ResourceBundleLocation bundle{"VantelyLink_VantelyLinkUI.bundle"};
    /// The language whose file every bundle holds.
    static constexpr std::string_view fallbackLanguage = "en";
    /// A longer file is refused unread: its texts are none.
    static constexpr std::size_t maximumFileBytes = 1024 * 1024;

    /// No texts: every key shows itself.
    LinkStrings() = default;

    /// The texts of `language` in the bundle folder `directory`, or those of
    /// the fallback language when that file is missing (or `language` is no
    /// language code). None when the file read is longer than
    /// `maximumFileBytes`, unreadable, or not one JSON object whose values
    /// are all strings.
    static LinkStrings load(const std::filesystem::path& directory, std::string_view language);

    /// The text of `key`; the key itself when there is none.
    std::string text(std::string_view key) const;

    /// The text of `key` formatted with `arguments` (`formatLinkText`); the
    /// key itself when there is no text or it does not fit the arguments.
    std::string format(std::string_view key, std::span<const LinkTextArgument> arguments) const;

    /// How many texts were read.
    std::size_t size() const { return texts_.size(); }

private:
    explicit LinkStrings(std::map<std::string, std::string, std::less<>> texts) : texts_(std::move(texts)) {}

    std::map<std::string, std::string, std::less<>> texts_;
};

/// The language the interface speaks: the language code of the first of
/// LC_ALL, LC_MESSAGES and LANG that is set and not empty ("de_DE.UTF-8" gives "de"),
/// lower-cased; the fallback language when that value names none (such as
/// "C" or "POSIX") or neither is set. `environment` reads a variable, null
/// when unset.
std::string linkStringsLanguage(const std::function<const char*(const char*)>& environment);

/// The process's texts: the bundle located once, thread-safely, among the
/// standard candidates (aborting as `ResourceBundleLocation::locateOrAbort`
/// does when none holds it), in the language of the process's environment.
const LinkStrings& linkStrings();

}  // namespace vantely

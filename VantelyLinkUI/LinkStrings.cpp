#include "VantelyLinkUI/LinkStrings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <system_error>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely {
namespace {

using LinkStringsTable = std::map<std::string, std::string, std::less<>>;

bool isLinkStringsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Two or three ASCII letters, as language codes are: nothing else may name
// a file of the bundle.
bool isLinkStringsLanguageCode(std::string_view code) {
    if (code.size() < 2 || code.size() > 3) {
        return false;
    }
    for (const char c : code) {
        if (!isLinkStringsLetter(c)) {
            return false;
        }
    }
    return true;
}

std::filesystem::path linkStringsFile(const std::filesystem::path& directory, std::string_view language) {
    return directory / "Localizable" / (std::string(language) + ".json");
}

// The whole regular file, or nothing when it is longer than the bound or
// cannot be read; it is never waited on, as a FIFO would make it.
std::optional<std::string> readLinkStringsFile(const std::filesystem::path& path) {
    files::OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    try {
        // One byte past the bound tells a file of exactly the bound from a longer one.
        const auto bytes = files::readUpTo(file.get(), LinkStrings::maximumFileBytes + 1);
        if (bytes.size() > LinkStrings::maximumFileBytes) {
            return std::nullopt;
        }
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// The texts of a flat object of strings; none for anything else, so a file
// half right never shows half its texts.
LinkStringsTable decodeLinkStrings(std::string_view document) {
    coding::JSON json;
    try {
        json = coding::parseBounded(document, LinkStrings::maximumFileBytes);
    } catch (const coding::DecodingError&) {
        return {};
    }
    if (!json.is_object()) {
        return {};
    }
    LinkStringsTable texts;
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            return {};
        }
        texts.emplace(key, value.get<std::string>());
    }
    return texts;
}

// The language code at the front of a locale value ("de_DE.UTF-8@euro").
std::string_view linkStringsLocaleLanguage(std::string_view locale) {
    return locale.substr(0, locale.find_first_of("_.@"));
}

}  // namespace

LinkStrings LinkStrings::load(const std::filesystem::path& directory, std::string_view language) {
    auto path = linkStringsFile(directory, fallbackLanguage);
    if (isLinkStringsLanguageCode(language)) {
        auto own = linkStringsFile(directory, language);
        std::error_code error;
        if (std::filesystem::exists(own, error)) {
            path = std::move(own);
        }
    }
    const auto document = readLinkStringsFile(path);
    return document ? LinkStrings(decodeLinkStrings(*document)) : LinkStrings();
}

std::string LinkStrings::text(std::string_view key) const {
    const auto found = texts_.find(key);
    return found == texts_.end() ? std::string(key) : found->second;
}

std::string LinkStrings::format(std::string_view key, std::span<const LinkTextArgument> arguments) const {
    const auto found = texts_.find(key);
    if (found == texts_.end()) {
        return std::string(key);
    }
    auto formatted = formatLinkText(found->second, arguments);
    return formatted ? *std::move(formatted) : std::string(key);
}

std::string linkStringsLanguage(const std::function<const char*(const char*)>& environment) {
    for (const auto* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = environment(variable);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        const auto language = linkStringsLocaleLanguage(value);
        if (!isLinkStringsLanguageCode(language)) {
            break;
        }
        std::string code(language);
        for (auto& c : code) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return code;
    }
    return std::string(LinkStrings::fallbackLanguage);
}

const LinkStrings& linkStrings() {
    // A function-local static: the first callers on any threads wait for the
    // one load, and every later call reads it without a lock.
    static const LinkStrings loaded = [] {
        const auto directory = LinkStrings::bundle.locateOrAbort(ResourceBundleLocation::standardCandidates());
        return LinkStrings::load(directory, linkStringsLanguage([](const char* name) { return std::getenv(name); }));
    }();
    return loaded;
}

}  // namespace vantely
